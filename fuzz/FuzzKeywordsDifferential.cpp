// Fuzz target: the keyword parameter reader of protocol/, which finds and
// compares fields in place, against the reference reader that copies every
// field (ReferenceKeywordReader.h), on the same records and texts.
//
// Every input checks, besides the sanitizers, that both readers agree unit
// for unit:
//   - ExtractField gives the same field for the same text, field number and
//     separator;
//   - GetKeywordValue gives the same value (the same bits for a real), or
//     raises EDetectorError with the same message, for the same record,
//     keyword, type code and range;
//   - TextToInteger and TextToFloat give the same result for the same text.
// Before the first input both integer readings are checked against a table
// of known conversions, so that a fault the two might share still shows.
#include "FuzzCommandRecord.h"
#include "FuzzText.h"
#include "KeywordInputs.h"
#include "ReferenceKeywordReader.h"

#include "protocol/KeywordReader.h"
#include "protocol/NumberText.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::fuzz {
namespace {

[[noreturn]] void Violation(const std::string& what, const std::string& details) {
  std::fprintf(stderr, "\n*** readers differ: %s\n%s\n", what.c_str(), details.c_str());
  std::abort();
}

struct Outcome {
  bool raised = false;
  std::u16string message;
  std::optional<TKeywordValue> value;
};

template <typename Reader>
Outcome Read(Reader reader) {
  Outcome outcome;
  try {
    outcome.value = reader();
  } catch (const EDetectorError& e) {
    outcome.raised = true;
    outcome.message = e.Message();
  }
  return outcome;
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool SameValue(const TKeywordValue& a, const TKeywordValue& b, int32_t code) {
  switch (code) {
    case varInteger: return a.AsInteger() == b.AsInteger();
    case varDouble: return SameBits(a.AsDouble(), b.AsDouble());
    case varBoolean: return a.AsBoolean() == b.AsBoolean();
    case varLongWord: return a.AsLongWord() == b.AsLongWord();
    case varString: return a.AsString() == b.AsString();
  }
  return false;
}

void CompareFields(std::u16string_view text, uint8_t n, char16_t separator) {
  const std::u16string ours = ExtractField(text, n, separator);
  const std::u16string theirs = reference::ExtractField(text, n, separator);
  if (ours != theirs)
    Violation("ExtractField", "text \"" + Printable(text) + "\", field " + std::to_string(n) +
                                  ", separator " + std::to_string(separator) + ": \"" +
                                  Printable(ours) + "\" against \"" + Printable(theirs) + "\"");
}

void CompareNumbers(std::u16string_view text) {
  const std::string context = "text \"" + Printable(text) + "\"";
  constexpr int64_t kMin32 = -2147483648LL, kMax32 = 2147483647LL;
  if (TextToInteger(text, kMin32, kMax32, 32) != reference::TextToInteger(text, kMin32, kMax32, 32))
    Violation("TextToInteger, 32 bits", context);
  constexpr int64_t kMin64 = INT64_MIN, kMax64 = INT64_MAX;
  if (TextToInteger(text, kMin64, kMax64, 64) != reference::TextToInteger(text, kMin64, kMax64, 64))
    Violation("TextToInteger, 64 bits", context);
  double ours = 0.0, theirs = 0.0;
  const bool oursOk = TextToFloat(text, ours);
  const bool theirsOk = reference::TextToFloat(text, theirs);
  if (oursOk != theirsOk || !SameBits(ours, theirs)) Violation("TextToFloat", context);
}

// Integer texts and what they convert to, worked out by hand from the
// rule: an optional sign, then decimal digits in [lowest, highest] or a
// hexadecimal bit pattern of 32 or 64 bits after "$", "x", "X", "0x", "0X".
struct KnownInteger {
  const char16_t* text;
  int hexBits;
  std::optional<int64_t> value;
};
const KnownInteger kKnownIntegers[] = {
    {u"0", 32, 0},
    {u"-0", 32, 0},
    {u"+17", 32, 17},
    {u"000123", 32, 123},
    {u"2147483647", 32, 2147483647LL},
    {u"-2147483648", 32, -2147483648LL},
    {u"2147483648", 32, std::nullopt},
    {u"-2147483649", 32, std::nullopt},
    {u"9223372036854775807", 64, INT64_MAX},
    {u"-9223372036854775808", 64, INT64_MIN},
    {u"9223372036854775808", 64, std::nullopt},
    {u"99999999999999999999", 64, std::nullopt},
    {u"$FF", 32, 255},
    {u"x7fffffff", 32, 2147483647LL},
    {u"X80000000", 32, -2147483648LL},
    {u"0xFFFFFFFF", 32, -1},
    {u"0XFFFFFFFF", 64, 4294967295LL},
    {u"-$1", 32, -1},
    {u"-$1", 64, -1},
    {u"-$80000000", 32, -2147483648LL},
    {u"$00000000000000000001", 32, 1},
    {u"$100000000", 32, std::nullopt},
    {u"$FFFFFFFFFFFFFFFF", 64, -1},
    {u"$10000000000000000", 64, std::nullopt},
    {u"", 32, std::nullopt},
    {u"-", 32, std::nullopt},
    {u"+-1", 32, std::nullopt},
    {u"$", 32, std::nullopt},
    {u"0x", 32, std::nullopt},
    {u"$-1", 32, std::nullopt},
    {u"00x5", 32, std::nullopt},
    {u"12a", 32, std::nullopt},
    {u"$12g", 32, std::nullopt},
    {u" 12", 32, std::nullopt},
    {u"12 ", 32, std::nullopt},
    {u"1e3", 32, std::nullopt},
    {u"1.0", 32, std::nullopt},
    {u"\u0661", 32, std::nullopt},
};

// Both readings against the table; aborts on the first difference.
void CheckKnownIntegers() {
  for (const KnownInteger& known : kKnownIntegers) {
    const int64_t lowest = known.hexBits == 32 ? -2147483648LL : INT64_MIN;
    const int64_t highest = known.hexBits == 32 ? 2147483647LL : INT64_MAX;
    const std::string context = "text \"" + Printable(known.text) + "\", " + std::to_string(known.hexBits) +
                                " bits, known " +
                                (known.value ? std::to_string(*known.value) : std::string("no integer"));
    if (TextToInteger(known.text, lowest, highest, known.hexBits) != known.value)
      Violation("TextToInteger of protocol/ against a known conversion", context);
    if (reference::TextToInteger(known.text, lowest, highest, known.hexBits) != known.value)
      Violation("the reference's TextToInteger against a known conversion", context);
  }
}

// Values that reach the number conversions' corners: signs, prefixes,
// separators, exponents, long digit runs and the 32/64-bit limits.
std::u16string ConsumeValue(FuzzedDataProvider& input) {
  static const char16_t* const pieces[] = {
      u"-", u"+", u"$", u"0x", u"X", u".", u",", u"e", u"E-", u"0", u"1", u"9", u"F",
      u"2147483648", u"4294967296", u"9223372036854775808", u"TRUE", u"true", u" ", u"\t",
      u"\u00E9", u"\u20AC", u"="};
  std::u16string value;
  const int count = input.ConsumeIntegralInRange<int>(0, 8);
  for (int k = 0; k < count; ++k) {
    if (input.ConsumeBool())
      value += pieces[input.ConsumeIntegralInRange<size_t>(0, std::size(pieces) - 1)];
    else
      value += ConsumeText(input, 6);
  }
  return value;
}

}  // namespace
}  // namespace ambrel::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ambrel::fuzz::CheckKnownIntegers();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ambrel;
  using namespace ambrel::fuzz;
  FuzzedDataProvider input(data, size);

  const int32_t code = ConsumeTypeCode(input);
  const double minimum = ConsumeBound(input, 1.0);
  const double maximum = ConsumeBound(input, 2.0);
  std::u16string keyword;
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: keyword = u"CCD#"; break;
    case 1: keyword = u"ImageAddress"; break;
    case 2: keyword = u""; break;
    default: keyword = ConsumeText(input, 24); break;
  }

  std::vector<std::optional<std::u16string>> lines;
  lines.emplace_back(u"Command");
  const int count = input.ConsumeIntegralInRange<int>(0, 12);
  for (int i = 0; i < count; ++i) {
    switch (input.ConsumeIntegralInRange<int>(0, 11)) {
      case 0: lines.emplace_back(std::nullopt); break;
      case 1: case 2:
        lines.emplace_back(keyword + u"=" + ConsumeText(input, 40));
        break;
      case 3: case 4: {
        // The keyword in another letter case, blanks and separators around.
        std::u16string line = input.ConsumeBool() ? u"  " : u"";
        for (const char16_t c : keyword)
          line += input.ConsumeBool() ? UpperCaseUnit(c) : c;
        line += input.ConsumeBool() ? u" == " : u"=";
        line += ConsumeValue(input);
        if (input.ConsumeBool()) line += u"=" + ConsumeText(input, 8);
        lines.emplace_back(line);
        break;
      }
      case 5:
        // A run longer than a field holds.
        lines.emplace_back(keyword + u"=" +
                           std::u16string(input.ConsumeIntegralInRange<size_t>(250, 300), u'7'));
        break;
      case 6:
        // Blanks before and after the keyword, as many as take it across
        // the end of the field's first 255 units.
        lines.emplace_back(std::u16string(input.ConsumeIntegralInRange<size_t>(0, 3), u'=') +
                           std::u16string(input.ConsumeIntegralInRange<size_t>(230, 260), u' ') +
                           keyword +
                           std::u16string(input.ConsumeIntegralInRange<size_t>(0, 30), u'\t') +
                           u"=" + ConsumeValue(input));
        break;
      default: lines.emplace_back(ConsumeText(input, 400)); break;
    }
  }
  int32_t lineCount = static_cast<int32_t>(lines.size());
  if (input.ConsumeIntegralInRange<int>(0, 7) == 0)
    lineCount = input.ConsumeIntegralInRange<int32_t>(-2, lineCount);

  const uint8_t n = input.ConsumeIntegral<uint8_t>();
  const char16_t separator = input.ConsumeBool() ? u'=' : input.ConsumeIntegral<char16_t>();
  for (const auto& line : lines) {
    if (!line) continue;
    CompareFields(*line, n, separator);
    CompareFields(*line, 1, u'=');
    CompareFields(*line, 2, u'=');
    CompareNumbers(ExtractField(*line, 2, u'='));
  }
  CompareNumbers(ConsumeValue(input));

  const FuzzCommandRecord record(lines, lineCount);
  const Outcome ours =
      Read([&] { return GetKeywordValue(*record.Get(), keyword, code, minimum, maximum); });
  const Outcome theirs = Read(
      [&] { return reference::GetKeywordValue(*record.Get(), keyword, code, minimum, maximum); });
  const bool same = ours.raised == theirs.raised &&
                    (ours.raised ? ours.message == theirs.message
                                 : SameValue(*ours.value, *theirs.value, code));
  if (!same) {
    const std::string describe = [&](const Outcome& o) {
      return o.raised ? "raised \"" + Printable(o.message) + "\"" : std::string("a value");
    }(ours) + " against " +
                                 (theirs.raised ? "raised \"" + Printable(theirs.message) + "\""
                                                : std::string("a value"));
    Violation("GetKeywordValue", "keyword \"" + Printable(keyword) + "\", code " +
                                     std::to_string(code) + ": " + describe + "\n" +
                                     record.Describe());
  }
  return 0;
}
