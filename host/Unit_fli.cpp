/*
 * Gives the commands their text tools: typed parameters from command lines, answer lines, number
 * texts and date conversions. ReadInteger and its siblings go through GetKeywordValue, which finds
 * the keyword's line, converts the value by type code and checks its range. Number reading and
 * writing share FLIFormatSettings, so ResetNumberFormat has to run before either. Dates are
 * counted in days from 1899-12-30; DayNumberToJD splits such a number into a calendar date and
 * hands it to CalendarToJD.
 */
#include "host/Unit_fli.h"

#include "platform/Clock.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace ambrel {

// ---------------------------------------------------------------------------
// Records

std::u16string_view CommandLine(const TCCDCommandStruc& command, int k) {
  // `k` counts from 1 and is not checked here, so the caller has to keep it within the lines the
  // host supplied. A null line reads as empty.
  const char16_t* const* lines = &command.Lines[0];
  const char16_t* line = lines[k - 1];
  return line ? std::u16string_view(line) : std::u16string_view();
}

// The host owns the buffers, and each needs room for kMaxAnswerLineLength units plus the
// terminator. A null buffer is skipped and a longer text is cut. LineCount stays as it is, so the
// caller sets it.
void SetAnswerLine(TCCDAnswerStruc& answer, int k, std::u16string_view text) {
  char16_t* const* lines = &answer.Lines[0];
  char16_t* buffer = lines[k - 1];
  if (!buffer) return;
  const size_t length = std::min(text.size(), kMaxAnswerLineLength);
  text.copy(buffer, length);
  buffer[length] = u'\0';
}

void AnswerFailure(TCCDAnswerStruc& answer, std::u16string_view reason) {
  SetAnswerLine(answer, 2, u"FAILED" + std::u16string(reason));
}

// ---------------------------------------------------------------------------
// Number format

TFormatSettings FLIFormatSettings;

void ResetNumberFormat() { FLIFormatSettings.DecimalSeparator = u'.'; }

namespace {

// One unit outside ASCII refuses the whole text. Narrowing it instead would alter it: 0x0131 cut
// to eight bits would read as the digit "1".
std::string AsciiOf(std::u16string_view text, bool& ok) {
  std::string result;
  result.reserve(text.size());
  ok = true;
  for (const char16_t c : text) {
    if (c >= 0x80) {
      ok = false;
      return {};
    }
    result += static_cast<char>(c);
  }
  return result;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An integer text: optional sign, then decimal digits or a hexadecimal number
// after "$", "x", "X", "0x" or "0X". Decimal values must lie in
// [lowest, highest]; hexadecimal ones are bit patterns of `hexBits` bits.
std::optional<int64_t> ParseInteger(std::u16string_view text, int64_t lowest, int64_t highest,
                                    int hexBits) {
  bool ascii = false;
  const std::string s = AsciiOf(text, ascii);
  if (!ascii || s.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    ++i;
  }
  bool hex = false;
  // "$" and "x" take one character, "0x" takes two. A lone "0" matches neither and goes on as a
  // decimal zero.
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Refuses a sign or prefix with nothing behind it.
  if (i >= s.size()) return std::nullopt;
  if (hex) {
    uint64_t value = 0;
    const int maxDigits = hexBits / 4;
    int digits = 0;
    for (; i < s.size(); ++i) {
      const int d = HexDigit(s[i]);
      if (d < 0) return std::nullopt;
      // Counting starts at the first digit that is not zero, so "0x00000000FF" counts two digits
      // and fits 32 bits.
      if (value != 0 || d != 0) ++digits;
      // Checked before the shift, so no high bits are pushed out of `value`.
      if (digits > maxDigits) return std::nullopt;
      value = (value << 4) | static_cast<uint64_t>(d);
    }
    // The 32-bit pattern is read as signed: "$FFFFFFFF" gives -1 and "$80000000" gives
    // -2147483648.
    int64_t pattern = hexBits == 32 ? static_cast<int64_t>(static_cast<int32_t>(value))
                                    : static_cast<int64_t>(value);
    // Negated as unsigned, because negating the lowest int64_t would overflow.
    if (negative) pattern = static_cast<int64_t>(0 - static_cast<uint64_t>(pattern));
    // Brings a negated pattern back to its width: "-$80000000" is 2147483648 after the negation
    // and -2147483648 again here.
    if (hexBits == 32) pattern = static_cast<int32_t>(pattern);
    return pattern;
  }
  // Decimal: accumulate as a negative number so the lowest value fits.
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return std::nullopt;
    const int d = s[i] - '0';
    // Tests whether value * 10 - d would pass the lowest int64_t. With value -922337203685477580,
    // the digit 8 gives a limit of -922337203685477580 and passes, landing exactly on the lowest
    // value. The digit 9 gives -922337203685477579 and is refused.
    if (value < (std::numeric_limits<int64_t>::min() + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (!negative) {
    // The lowest value has no positive counterpart, so 9223372036854775808 needs its minus sign.
    if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
    value = -value;
  }
  // Applies the caller's narrower limits: "2147483648" survives the loop but is refused for a
  // 32-bit integer.
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

}  // namespace

// Accepts a sign, digits with at most one separator, and an exponent. Blanks, "inf" and "nan" fail
// the shape check, although from_chars would accept the last two. `value` changes only on success.
bool TextToFloat(std::u16string_view text, double& value) {
  bool ascii = false;
  std::string s = AsciiOf(text, ascii);
  if (!ascii || s.empty()) return false;
  const char separator = static_cast<char>(FLIFormatSettings.DecimalSeparator);
  // Check the shape first: sign, digits, separator, digits, exponent.
  size_t i = 0;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    ++i;
  }
  // from_chars accepts no leading plus, so parsing starts behind the sign and the sign is applied
  // at the end.
  const size_t mantissaStart = i;
  size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == separator) {
    // Puts in the dot that from_chars expects. With another separator set, a dot in the text stops
    // the scan and the text is refused.
    s[i] = '.';
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exponentDigits;
    // "1e" and "1e+" are refused rather than read as 1.
    if (exponentDigits == 0) return false;
  }
  if (i != s.size()) return false;
  double parsed = 0.0;
  const char* first = s.data() + mantissaStart;
  const char* last = s.data() + s.size();
  const auto result = std::from_chars(first, last, parsed, std::chars_format::general);
  if (result.ec != std::errc() || result.ptr != last || !std::isfinite(parsed)) return false;
  value = negative ? -parsed : parsed;
  return true;
}

// Rounds to 15 significant digits, strips trailing zeros and places the separator by the exponent.
// 1234.5 becomes 1.23450000000000e+03, then digits "12345" with exponent 3, so four digits stand
// before the separator: "1234.5".
std::u16string FloatToText(double value) {
  // NaN and infinity have no exponent part to split at, so they must leave before the formatting.
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value > 0 ? u"INF" : u"-INF";
  // Also catches negative zero, which would otherwise keep its sign.
  if (value == 0.0) return u"0";
  // 15 significant digits: d.dddddddddddddde[+-]x
  char buffer[40];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14).ptr;
  std::string s(buffer, end);
  const size_t ePos = s.find('e');
  const int exponent = std::stoi(s.substr(ePos + 1));
  std::string mantissa = s.substr(0, ePos);
  const bool negative = mantissa[0] == '-';
  if (negative) mantissa.erase(0, 1);
  // The mantissa has the form "d.ddd", so skipping its second character joins the digits.
  std::string digits = mantissa.substr(0, 1) + mantissa.substr(2);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const char separator = static_cast<char>(FLIFormatSettings.DecimalSeparator);
  std::string out = negative ? "-" : "";
  // Plain notation covers exponents -5 to 14: 0.00001 is written out with four zeros after the
  // separator, while 1e15 becomes "1E15".
  if (exponent >= -5 && exponent < 15) {
    if (exponent < 0) {
      out += '0';
      out += separator;
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      const size_t intDigits = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= intDigits) {
        out += digits;
        // Restores zeros that were stripped before the separator: 1200 has digits "12" and needs
        // two more.
        out.append(intDigits - digits.size(), '0');
      } else {
        out += digits.substr(0, intDigits);
        out += separator;
        out += digits.substr(intDigits);
      }
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += separator;
      out += digits.substr(1);
    }
    out += 'E';
    // to_string adds no plus sign and no padding, giving "1.5E20" or "2.5E-7".
    out += std::to_string(exponent);
  }
  return Widen(out);
}

// The buffer fits any double: the largest has 309 digits before the point, plus sign, point and
// one decimal.
std::u16string FloatToFixed1(double value) {
  char buffer[400];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1).ptr;
  std::u16string text = Widen(std::string_view(buffer, static_cast<size_t>(end - buffer)));
  for (auto& c : text)
    if (c == u'.') c = FLIFormatSettings.DecimalSeparator;
  return text;
}

// ---------------------------------------------------------------------------
// Parameter reader

std::u16string UpperCase(std::u16string_view text) {
  // Covers ASCII and the Latin-1 letters. 0xF7 is the division sign and 0xFF has no capital within
  // Latin-1, so both stay. The length does not change.
  std::u16string result(text);
  for (auto& c : result) {
    if (c >= u'a' && c <= u'z') {
      c = static_cast<char16_t>(c - 0x20);
    } else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
      c = static_cast<char16_t>(c - 0x20);
    }
  }
  return result;
}

// Returns the n-th non-empty field, counted from 1 and trimmed of units up to 32, or an empty text
// when there are fewer. For "GAIN = 12 =x", field 1 is "GAIN" and field 2 is "12".
std::u16string ExtractField(std::u16string_view text, uint8_t n, char16_t separator) {
  std::u16string result;
  if (text.empty() || n == 0) return result;
  std::u16string field;
  int number = 0;
  auto endField = [&]() {
    if (!field.empty()) {
      ++number;
      if (number == n) {
        size_t first = 0;
        size_t last = field.size();
        while (first < last && field[first] <= 32) ++first;
        while (last > first && field[last - 1] <= 32) --last;
        result = field.substr(first, last - first);
      }
    }
    field.clear();
  };
  for (const char16_t c : text) {
    if (c == separator) {
      endField();
      // Stops at the wanted field, so text after a second separator is ignored.
      if (number >= n) return result;
      continue;
    }
    if (field.size() < kMaxFieldLength) field += c <= 0xFF ? c : u'?';
  }
  // The last field has no separator behind it and is closed here.
  endField();
  return result;
}

namespace {

std::u16string KeywordPrefix(std::u16string_view keyword) {
  return u"DLL Error : Keyword \"" + std::u16string(keyword) + u"\"";
}

std::u16string RangeText(double minimum, double maximum) {
  return u"Min=" + FloatToFixed1(minimum) + u"  Max=" + FloatToFixed1(maximum);
}

[[noreturn]] void RaiseOutOfRange(std::u16string_view keyword, const std::u16string& valueText,
                                  double minimum, double maximum) {
  throw EDetectorError(KeywordPrefix(keyword) + u", value out of range : " + valueText +
                       u" not in " + RangeText(minimum, maximum));
}

void CheckRange(std::u16string_view keyword, const std::u16string& valueText, double value,
                double minimum, double maximum) {
  if (value > maximum || value < minimum) RaiseOutOfRange(keyword, valueText, minimum, maximum);
}

}  // namespace

// The first line with the keyword wins and later duplicates are ignored. Names compare without
// regard to case. The bounds apply to the three numeric types only.
TKeywordValue GetKeywordValue(const TCCDCommandStruc& command, std::u16string_view keyword,
                              int32_t typeCode, double minimum, double maximum) {
  const std::u16string wanted = UpperCase(keyword);
  std::optional<std::u16string> valueText;
  for (int k = 2; k <= command.LineCount; ++k) {
    const std::u16string_view entry = CommandLine(command, k);
    if (UpperCase(ExtractField(entry, 1, u'=')) != wanted) continue;
    valueText = ExtractField(entry, 2, u'=');
    break;
  }
  if (!valueText) throw EDetectorError(KeywordPrefix(keyword) + u" not found");
  const std::u16string& v = *valueText;
  switch (typeCode) {
    case varInteger: {
      const auto value = ParseInteger(v, std::numeric_limits<int32_t>::min(),
                                      std::numeric_limits<int32_t>::max(), 32);
      if (!value)
        throw EDetectorError(KeywordPrefix(keyword) + u", vartype integer conversion error : " + v);
      // A double holds each 32-bit integer exactly, so this comparison loses nothing. An error
      // message quotes the received text, not the converted number.
      CheckRange(keyword, v, static_cast<double>(*value), minimum, maximum);
      return TKeywordValue(static_cast<int32_t>(*value));
    }
    case varDouble: {
      double value = 0.0;
      if (!TextToFloat(v, value))
        throw EDetectorError(KeywordPrefix(keyword) + u", vartype double conversion error : " + v);
      CheckRange(keyword, v, value, minimum, maximum);
      return TKeywordValue(value);
    }
    case varBoolean:
      // The value, unlike the name, is case-sensitive: "true" or an empty text gives false without
      // an error.
      return TKeywordValue(v == u"TRUE");
    case varLongWord: {
      const auto value = ParseInteger(v, std::numeric_limits<int64_t>::min(),
                                      std::numeric_limits<int64_t>::max(), 64);
      if (!value)
        throw EDetectorError(KeywordPrefix(keyword) + u", vartype LongWord conversion error : " +
                             v + u" not in " + RangeText(minimum, maximum));
      // Reads 64 bits and keeps the low 32, so "-1" gives 4294967295 and "4294967296" gives 0. The
      // range check sees the reduced number.
      const auto unsignedValue = static_cast<uint32_t>(static_cast<uint64_t>(*value));
      CheckRange(keyword, v, static_cast<double>(unsignedValue), minimum, maximum);
      return TKeywordValue(unsignedValue);
    }
    case varString:
      return TKeywordValue(v);
    default:
      throw EDetectorError(KeywordPrefix(keyword) + u", vartype not supported");
  }
}

int32_t ReadInteger(const TCCDCommandStruc& command, std::u16string_view keyword, double minimum,
                    double maximum) {
  // The type code decides what the result holds, so code and accessor have to be changed together.
  return GetKeywordValue(command, keyword, varInteger, minimum, maximum).AsInteger();
}

double ReadDouble(const TCCDCommandStruc& command, std::u16string_view keyword, double minimum,
                  double maximum) {
  return GetKeywordValue(command, keyword, varDouble, minimum, maximum).AsDouble();
}

bool ReadBoolean(const TCCDCommandStruc& command, std::u16string_view keyword) {
  // Booleans have no range; the two zeros are placeholders.
  return GetKeywordValue(command, keyword, varBoolean, 0, 0).AsBoolean();
}

uint32_t ReadLongWord(const TCCDCommandStruc& command, std::u16string_view keyword,
                      double minimum, double maximum) {
  return GetKeywordValue(command, keyword, varLongWord, minimum, maximum).AsLongWord();
}

std::u16string BoolToText(bool value) { return value ? u"TRUE" : u"FALSE"; }

// ---------------------------------------------------------------------------
// Status texts

std::u16string_view StatusText(TCCDStatus status) {
  switch (status) {
    case TCCDStatus::None: return u"";
    case TCCDStatus::Idle: return u"Idle";
    case TCCDStatus::ExposurePending: return u"EXPOSURE_PENDING";
    case TCCDStatus::ExposureCompleted: return u"EXPOSURE_COMPLETED";
    case TCCDStatus::ReadoutInProgress: return u"READOUT_in_PROGRESS";
    case TCCDStatus::ReadoutCompleted: return u"READOUT_COMPLETED";
  }
  // Serves a value that matches none of the cases, such as one cast from an integer.
  return u"";
}

// ---------------------------------------------------------------------------
// Time stamps

int64_t DayNumber(int year, int month, int day) {
  // Days from 1970-01-01 of a proleptic Gregorian date, then moved to the
  // 1899-12-30 origin (25569 days earlier).
  const int64_t y = year - (month <= 2 ? 1 : 0);
  // Division truncates towards zero, so negative years are shifted by 399 first to round down:
  // year -1 belongs to era -1, not 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Months count from March as 0 to February as 11, which puts the leap day at the end of the
  // counting year. That is why January and February belong to the year before.
  const int64_t mp = (month + 9) % 12;
  // The fraction gives the days before a month: 31 for April (mp 1) and 61 for May (mp 2). `day`
  // is simply added, so a day past the month's end runs into the next one.
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 is the count from 0000-03-01 to 1970-01-01, so that
  // date yields 0 here.
  const int64_t unixDays = era * 146097 + doe - 719468;
  return unixDays + 25569;
}

namespace {

struct CivilDate {
  int year;
  int month;
  int day;
};

// The inverse of DayNumber, with the same eras and March-based years, so both must change
// together.
CivilDate DateOfDayNumber(int64_t dayNumber) {
  const int64_t z = dayNumber - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. On an era's last day, 146096 - 100 + 4 - 1 =
  // 145999, which gives year 399 and not 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula: day 30 of the counting year still gives 0 (March), day 31 gives 1
  // (April).
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted with the year before, so they get it back here.
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

constexpr double kMsPerDay = 86400000.0;

}  // namespace

// The whole part is the UTC date and the fraction the time of day, so noon adds 0.5.
double UTCNowDayNumber() {
  const platform::UtcTime t = platform::UtcNow();
  const double ms = t.hour * 3600000.0 + t.minute * 60000.0 + t.second * 1000.0 + t.millisecond;
  return static_cast<double>(DayNumber(t.year, t.month, t.day)) + ms / kMsPerDay;
}

// Measures the distance to 1999-03-03, whose midnight is Julian date 2451240.5. For 2000-01-01 at
// noon that is 36526.5 - 36222 + 2451240.5 = 2451545.0. Only the year is checked; month and day
// are taken as given.
double CalendarToJD(int year, int month, double dayWithFraction) {
  if (year > 9999 || year < 1) throw EConvertError(u"Date out of range !!");
  const double wholeDay = std::trunc(dayWithFraction);
  const double fraction = dayWithFraction - wholeDay;
  return static_cast<double>(DayNumber(year, month, static_cast<int>(wholeDay))) + fraction -
         static_cast<double>(DayNumber(1999, 3, 3)) + 2451240.5;
}

double DayNumberToJD(double dayNumber) {
  // Split into the calendar date and the time of day, to the millisecond.
  int64_t day = static_cast<int64_t>(std::floor(dayNumber));
  // Rounding can reach a full day for times just before midnight; the carry below then moves to
  // the next day, so the hour stays under 24. The floor above keeps this non-negative for negative
  // day numbers: -0.25 is day -1 and 64800000 ms.
  int64_t ms = std::llround((dayNumber - static_cast<double>(day)) * kMsPerDay);
  if (ms >= 86400000) {
    ++day;
    ms -= 86400000;
  }
  const CivilDate date = DateOfDayNumber(day);
  const int64_t hour = ms / 3600000;
  const int64_t minute = ms / 60000 % 60;
  const int64_t second = ms / 1000 % 60;
  const int64_t milli = ms % 1000;
  const double f =
      date.day +
      (hour + (minute + (second + milli / 1000.0) / 60.0) / 60.0) / 24.0;
  // Inherits the year limit: a day number outside the years 1 to 9999 raises EConvertError.
  return CalendarToJD(date.year, date.month, f);
}

}  // namespace ambrel
