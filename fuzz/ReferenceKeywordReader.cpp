/*
 * Reads one typed parameter out of a command by building fresh strings at each step.
 * GetKeywordValue walks the command's lines, cuts and upper-cases each name with ExtractField and
 * UpperCase, and takes the value of the first match. The type code then picks TextToInteger,
 * TextToFloat, a comparison with "TRUE" or the plain text, and numeric values pass CheckRange
 * last. Failures leave as EDetectorError. The decimal separator comes from the shared
 * FLIFormatSettings, which must be set before a read.
 */
#include "ReferenceKeywordReader.h"

#include "protocol/NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace ambrel::fuzz::reference {

namespace {

// An empty text gives an empty string with `ok` true, so emptiness is left for the caller to
// refuse.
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

// The integer reading is written from its rule, not from the reader of
// protocol/: the text is cut into sign, radix prefix and digits first, the
// digits are checked as a whole and converted by the standard library, and
// a hexadecimal value is narrowed to its width by masks.
struct IntegerText {
  bool negative = false;
  bool hex = false;
  std::string digits;  // without leading zeros; empty for zero
};

// Splits a text without converting it: "-0x00FF" becomes negative, hex, digits "FF", and "000"
// becomes decimal with no digits. One wrong character refuses the whole text.
std::optional<IntegerText> CutInteger(const std::string& s) {
  IntegerText cut;
  std::string_view rest(s);
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    cut.negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // At most one prefix is taken. "$x1" loses its "$" and then fails the digit check at "x". The
  // order is free, since "x" does not match a text that starts with "0".
  for (const std::string_view prefix : {"$", "x", "X", "0x", "0X"}) {
    if (rest.substr(0, prefix.size()) == prefix) {
      cut.hex = true;
      rest.remove_prefix(prefix.size());
      break;
    }
  }
  // A sign or a prefix alone, such as "-" or "0x", is no number.
  if (rest.empty()) return std::nullopt;
  for (const char c : rest) {
    const bool hexLetter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!IsDigit(c) && !(cut.hex && hexLetter)) return std::nullopt;
  }
  // Dropping the leading zeros makes the digit count a count of significant digits, which the
  // width check in TextToInteger relies on.
  const size_t first = rest.find_first_not_of('0');
  cut.digits = first == std::string_view::npos ? std::string() : std::string(rest.substr(first));
  return cut;
}

}  // namespace

// `lowest` and `highest` bind decimal values only; a hexadecimal one returns earlier, limited by
// `hexBits` alone.
std::optional<int64_t> TextToInteger(std::u16string_view text, int64_t lowest, int64_t highest,
                                     int hexBits) {
  bool ascii = false;
  const std::string s = AsciiOf(text, ascii);
  if (!ascii) return std::nullopt;
  const std::optional<IntegerText> cut = CutInteger(s);
  if (!cut) return std::nullopt;
  uint64_t magnitude = 0;
  const int base = cut->hex ? 16 : 10;
  // No digits means zero. from_chars would report an error on an empty range, so `magnitude`
  // simply keeps its 0.
  if (!cut->digits.empty()) {
    const char* begin = cut->digits.data();
    const char* end = begin + cut->digits.size();
    const auto [at, error] = std::from_chars(begin, end, magnitude, base);
    if (error != std::errc() || at != end) return std::nullopt;  // beyond 64 bits
  }
  if (cut->hex) {
    // A bit pattern of hexBits bits: no more significant digits than fit.
    if (cut->digits.size() > static_cast<size_t>(hexBits / 4)) return std::nullopt;
    // Shifting a 64-bit value by 64 is undefined, hence the separate full mask.
    const uint64_t mask = hexBits == 64 ? ~uint64_t{0} : (uint64_t{1} << hexBits) - 1;
    uint64_t pattern = magnitude & mask;
    // Two's complement negation inside the width: "-$1" in 32 bits becomes 0xFFFFFFFF, which the
    // sign step below reads as -1.
    if (cut->negative) pattern = (~pattern + 1) & mask;
    if (hexBits == 64) return static_cast<int64_t>(pattern);
    const bool signBit = (pattern >> (hexBits - 1)) & 1;
    // Subtracting 2^hexBits extends the sign: "$FFFFFFFF" in 32 bits gives 4294967295 - 4294967296
    // = -1.
    return signBit ? static_cast<int64_t>(pattern) - static_cast<int64_t>(uint64_t{1} << hexBits)
                   : static_cast<int64_t>(pattern);
  }
  constexpr uint64_t kLargest = uint64_t{1} << 63;  // the magnitude of INT64_MIN
  // A magnitude of 2^63 has a signed counterpart only below zero, so it passes with a minus sign
  // and is refused without one.
  if (magnitude > kLargest || (!cut->negative && magnitude == kLargest)) return std::nullopt;
  int64_t value = 0;
  if (cut->negative)
    value = magnitude == kLargest ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  else
    value = static_cast<int64_t>(magnitude);
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

// Returns false and leaves `value` untouched when the text is not a finite number in the expected
// shape. "-1.5e3" is parsed from its second character as 1500 and then negated.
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
  const size_t mantissaStart = i;
  size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == separator) {
    // from_chars knows only the dot as separator, so the copy is rewritten before parsing.
    s[i] = '.';
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  // Digits on one side are enough: ".5" and "5." pass, "." does not.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponentDigits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  if (i != s.size()) return false;
  double parsed = 0.0;
  const char* first = s.data() + mantissaStart;
  const char* last = s.data() + s.size();
  const auto result = std::from_chars(first, last, parsed, std::chars_format::general);
  // An exponent such as "1e999" has the right shape but is reported as out of range here.
  if (result.ec != std::errc() || result.ptr != last || !std::isfinite(parsed)) return false;
  value = negative ? -parsed : parsed;
  return true;
}

std::u16string UpperCase(std::u16string_view text) {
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

// Empty fields are not counted, so field 2 of "A==7" is "7". A field of blanks is counted and
// comes back empty after trimming.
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
      if (number >= n) return result;
      continue;
    }
    // Units beyond the length limit are dropped silently, before any trimming.
    if (field.size() < kMaxFieldLength) field += c <= 0xFF ? c : u'?';
  }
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
  // Both bounds are inclusive. A NaN bound compares false and so sets no limit on its side.
  if (value > maximum || value < minimum) RaiseOutOfRange(keyword, valueText, minimum, maximum);
}

}  // namespace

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
  // A missing keyword differs from an empty value: "GAIN=" is found with an empty text, and a
  // numeric type then reports a conversion error instead.
  if (!valueText) throw EDetectorError(KeywordPrefix(keyword) + u" not found");
  const std::u16string& v = *valueText;
  switch (typeCode) {
    case varInteger: {
      const auto value = TextToInteger(v, std::numeric_limits<int32_t>::min(),
                                      std::numeric_limits<int32_t>::max(), 32);
      if (!value)
        throw EDetectorError(KeywordPrefix(keyword) + u", vartype integer conversion error : " + v);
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
      return TKeywordValue(v == u"TRUE");
    case varLongWord: {
      const auto value = TextToInteger(v, std::numeric_limits<int64_t>::min(),
                                      std::numeric_limits<int64_t>::max(), 64);
      if (!value)
        throw EDetectorError(KeywordPrefix(keyword) + u", vartype LongWord conversion error : " +
                             v + u" not in " + RangeText(minimum, maximum));
      // Keeps the low 32 bits, so "-1" becomes 4294967295; the range is checked on that result.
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

}  // namespace ambrel::fuzz::reference
