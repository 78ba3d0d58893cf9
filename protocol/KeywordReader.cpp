#include "protocol/KeywordReader.h"

#include "protocol/NumberText.h"

#include <limits>
#include <optional>

namespace ambrel {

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

int32_t ReadInteger(const TCCDCommandStruc& command, std::u16string_view keyword, double minimum,
                    double maximum) {
  return GetKeywordValue(command, keyword, varInteger, minimum, maximum).AsInteger();
}

double ReadDouble(const TCCDCommandStruc& command, std::u16string_view keyword, double minimum,
                  double maximum) {
  return GetKeywordValue(command, keyword, varDouble, minimum, maximum).AsDouble();
}

bool ReadBoolean(const TCCDCommandStruc& command, std::u16string_view keyword) {
  return GetKeywordValue(command, keyword, varBoolean, 0, 0).AsBoolean();
}

uint32_t ReadLongWord(const TCCDCommandStruc& command, std::u16string_view keyword,
                      double minimum, double maximum) {
  return GetKeywordValue(command, keyword, varLongWord, minimum, maximum).AsLongWord();
}

}  // namespace ambrel
