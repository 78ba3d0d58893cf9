/*
 * Reads typed parameters in two steps: FindKeywordValue locates the line and hands back a view of
 * its value, then GetKeywordValue converts that view and, for numbers, checks it against the
 * limits. The views point into the command's own lines, so these must stay unchanged until the
 * conversion is done. The keyword test exists twice, as FirstFieldIs and as FindField with
 * MatchesKeyword, and both must give the same answer for a keyword that takes the first way.
 */
#include "protocol/KeywordReader.h"

#include "protocol/NumberText.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace ambrel {

// Clearing 0x20 turns 0xE9 into 0xC9, for example. 0xF7 is the division sign and 0xFF has its
// capital outside Latin-1, so both stay as they are.
char16_t UpperCaseUnit(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 0x20);
  return c;
}

std::u16string UpperCase(std::u16string_view text) {
  std::u16string result(text);
  for (auto& c : result) c = UpperCaseUnit(c);
  return result;
}

std::u16string TFieldView::ToString() const {
  std::u16string text(units_);
  for (auto& c : text) c = Narrowed(c);
  return text;
}

// Case counts here, unlike in MatchesKeyword.
bool TFieldView::operator==(std::u16string_view text) const {
  if (text.size() != units_.size()) return false;
  for (size_t k = 0; k < text.size(); ++k)
    if (Narrowed(units_[k]) != text[k]) return false;
  return true;
}

bool TFieldView::MatchesKeyword(std::u16string_view keyword) const {
  // Narrowing and upper-casing map one unit to one unit, so unequal lengths settle the answer
  // before a unit is read.
  if (keyword.size() != units_.size()) return false;
  for (size_t k = 0; k < keyword.size(); ++k)
    if (UpperCaseUnit(Narrowed(units_[k])) != UpperCaseUnit(keyword[k])) return false;
  return true;
}

// A run of units between separators is a field when it holds at least one
// unit; only its first kMaxFieldLength units count, and trimming happens on
// those, after the count.
TFieldView FindField(std::u16string_view text, uint8_t n, char16_t separator) {
  if (n == 0) return {};
  int number = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == separator) {
      ++i;
      continue;
    }
    const size_t first = i;
    while (i < text.size() && text[i] != separator) ++i;
    // Empty runs never reach this count, but a run of blanks does: "A==5" has "5" as field 2, and
    // " =5" has an empty field 1 and "5" as field 2.
    if (++number != n) continue;
    size_t begin = first;
    size_t end = first + std::min(i - first, kMaxFieldLength);
    while (begin < end && text[begin] <= 32) ++begin;
    while (end > begin && text[end - 1] <= 32) --end;
    return TFieldView(text.substr(begin, end - begin));
  }
  return {};
}

std::u16string ExtractField(std::u16string_view text, uint8_t n, char16_t separator) {
  return FindField(text, n, separator).ToString();
}

namespace {

// Whether `keyword` can be compared as the line is read: a non-empty
// keyword without units of code 32 or less, none of which a trimmed field
// can hold where the keyword has them.
bool ComparableAsRead(std::u16string_view keyword) {
  if (keyword.empty()) return false;
  // A keyword ending in a blank shows the need: "A " would match the line "A =1" in FirstFieldIs,
  // although the trimmed field is "A".
  for (const char16_t c : keyword)
    if (c <= 32) return false;
  return true;
}

// FindField(line, 1, '=').MatchesKeyword(keyword), reading the line only as
// far as the comparison needs: most lines differ from the keyword at their
// first unit. `line` ends at its first null unit; `keyword` is
// ComparableAsRead.
bool FirstFieldIs(const char16_t* line, std::u16string_view keyword) {
  const auto inField = [line](size_t i) { return line[i] != u'\0' && line[i] != u'='; };
  size_t i = 0;
  while (line[i] == u'=') ++i;
  // Trimming happens within the field's first kMaxFieldLength units.
  const size_t cut = i + kMaxFieldLength;
  while (i < cut && inField(i) && line[i] <= 32) ++i;
  // For the line " Gain =5" and the keyword "GAIN", the leading blank is already skipped, the four
  // letters match, and the blank before '=' passes the last loop. "GainX=5" fails there at the
  // 'X'.
  for (const char16_t c : keyword) {
    // The null unit is outside the field, so a line shorter than the keyword ends the comparison
    // here and is not read past its end.
    if (i >= cut || !inField(i)) return false;
    if (UpperCaseUnit(TFieldView::Narrowed(line[i])) != UpperCaseUnit(c)) return false;
    ++i;
  }
  // Only units that trimming removes may follow.
  for (; i < cut && inField(i); ++i)
    if (line[i] > 32) return false;
  return true;
}

}  // namespace

std::optional<TFieldView> FindKeywordValue(const TCCDCommandStruc& command,
                                           std::u16string_view keyword) {
  const bool asRead = ComparableAsRead(keyword);
  const char16_t* const* lines = &command.Lines[0];
  for (int k = 2; k <= command.LineCount; ++k) {
    const char16_t* const line = lines[k - 1];
    const bool matches = asRead ? line && FirstFieldIs(line, keyword)
                                : FindField(CommandLine(command, k), 1, u'=').MatchesKeyword(keyword);
    // A line with the keyword but no value gives an empty view, not nullopt, so the caller goes on
    // to convert an empty text instead of reporting the keyword as not found.
    if (matches) return FindField(CommandLine(command, k), 2, u'=');
  }
  return std::nullopt;
}

namespace {

std::u16string KeywordPrefix(std::u16string_view keyword) {
  return u"DLL Error : Keyword \"" + std::u16string(keyword) + u"\"";
}

std::u16string RangeText(double minimum, double maximum) {
  return u"Min=" + FloatToFixed1(minimum) + u"  Max=" + FloatToFixed1(maximum);
}

[[noreturn]] void RaiseOutOfRange(std::u16string_view keyword, const TFieldView& valueText,
                                  double minimum, double maximum) {
  throw EDetectorError(KeywordPrefix(keyword) + u", value out of range : " + valueText.ToString() +
                       u" not in " + RangeText(minimum, maximum));
}

void CheckRange(std::u16string_view keyword, const TFieldView& valueText, double value,
                double minimum, double maximum) {
  // Both limits belong to the range.
  if (value > maximum || value < minimum) RaiseOutOfRange(keyword, valueText, minimum, maximum);
}

}  // namespace

TKeywordValue GetKeywordValue(const TCCDCommandStruc& command, std::u16string_view keyword,
                              int32_t typeCode, double minimum, double maximum) {
  const std::optional<TFieldView> valueText = FindKeywordValue(command, keyword);
  if (!valueText) throw EDetectorError(KeywordPrefix(keyword) + u" not found");
  const TFieldView& v = *valueText;
  switch (typeCode) {
    case varInteger: {
      const auto value = TextToInteger(v.Units(), std::numeric_limits<int32_t>::min(),
                                      std::numeric_limits<int32_t>::max(), 32);
      if (!value)
        throw EDetectorError(KeywordPrefix(keyword) + u", vartype integer conversion error : " + v.ToString());
      // A double holds every int32_t exactly, so the comparison is made on the true value.
      CheckRange(keyword, v, static_cast<double>(*value), minimum, maximum);
      return TKeywordValue(static_cast<int32_t>(*value));
    }
    case varDouble: {
      double value = 0.0;
      if (!TextToFloat(v.Units(), value))
        throw EDetectorError(KeywordPrefix(keyword) + u", vartype double conversion error : " + v.ToString());
      CheckRange(keyword, v, value, minimum, maximum);
      return TKeywordValue(value);
    }
    case varBoolean:
      // Only the exact text "TRUE" gives true; "true", "1" and an empty value give false without
      // an error. The limits are not used.
      return TKeywordValue(v == u"TRUE");
    case varLongWord: {
      const auto value = TextToInteger(v.Units(), std::numeric_limits<int64_t>::min(),
                                      std::numeric_limits<int64_t>::max(), 64);
      if (!value)
        throw EDetectorError(KeywordPrefix(keyword) + u", vartype LongWord conversion error : " +
                             v.ToString() + u" not in " + RangeText(minimum, maximum));
      // The low 32 bits are taken before the range check, so the limits apply to the wrapped
      // value: a parsed -1 is checked and returned as 4294967295.
      const auto unsignedValue = static_cast<uint32_t>(static_cast<uint64_t>(*value));
      CheckRange(keyword, v, static_cast<double>(unsignedValue), minimum, maximum);
      return TKeywordValue(unsignedValue);
    }
    case varString:
      return TKeywordValue(v.ToString());
    default:
      throw EDetectorError(KeywordPrefix(keyword) + u", vartype not supported");
  }
}

// The type code and the accessor must name the same type in each of these shorthands, since
// std::get throws when the variant holds another one.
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
