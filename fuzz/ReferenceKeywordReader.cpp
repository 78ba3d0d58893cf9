#include "ReferenceKeywordReader.h"

#include "protocol/NumberText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace ambrel::fuzz::reference {

namespace {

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

}  // namespace

std::optional<int64_t> TextToInteger(std::u16string_view text, int64_t lowest, int64_t highest,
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
  if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= s.size()) return std::nullopt;
  if (hex) {
    uint64_t value = 0;
    const int maxDigits = hexBits / 4;
    int digits = 0;
    for (; i < s.size(); ++i) {
      const int d = HexDigit(s[i]);
      if (d < 0) return std::nullopt;
      if (value != 0 || d != 0) ++digits;
      if (digits > maxDigits) return std::nullopt;
      value = (value << 4) | static_cast<uint64_t>(d);
    }
    int64_t pattern = hexBits == 32 ? static_cast<int64_t>(static_cast<int32_t>(value))
                                    : static_cast<int64_t>(value);
    if (negative) pattern = static_cast<int64_t>(0 - static_cast<uint64_t>(pattern));
    if (hexBits == 32) pattern = static_cast<int32_t>(pattern);
    return pattern;
  }
  // Decimal: accumulate as a negative number so the lowest value fits.
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return std::nullopt;
    const int d = s[i] - '0';
    if (value < (std::numeric_limits<int64_t>::min() + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (!negative) {
    if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
    value = -value;
  }
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}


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
