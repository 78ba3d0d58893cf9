// Fuzz target: the keyword parameter reader (GetKeywordValue) and the field
// splitter (ExtractField) on records and texts made from the input.
//
// Every input checks, besides the sanitizers:
//   - ExtractField gives a trimmed field of at most 255 units of the 8-bit
//     character set, never holding the separator, and the same field when
//     separators are added at the start, at the end and doubled;
//   - GetKeywordValue either returns a value of the requested type inside the
//     range (codes 3, 5, 19) or raises EDetectorError whose message starts
//     with DLL Error : Keyword "<keyword>"; any other failure is a crash;
//   - the first line with the keyword decides: a further line with the same
//     keyword at the end changes nothing, and the keyword's letter case does
//     not matter.
#include "FuzzCommandRecord.h"
#include "protocol/NumberText.h"
#include "FuzzText.h"
#include "KeywordInputs.h"

#include "protocol/KeywordReader.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::fuzz {
namespace {

[[noreturn]] void Violation(const std::string& what, const std::string& details) {
  std::fprintf(stderr, "\n*** invariant violated: %s\n%s\n", what.c_str(), details.c_str());
  std::abort();
}

// One outcome of GetKeywordValue, comparable with another.
struct Outcome {
  bool raised = false;
  std::u16string message;
  std::optional<TKeywordValue> value;

  bool NotFound(std::u16string_view keyword) const {
    return raised && message == u"DLL Error : Keyword \"" + std::u16string(keyword) + u"\" not found";
  }
};

Outcome Read(const FuzzCommandRecord& record, std::u16string_view keyword, int32_t code,
             double minimum, double maximum) {
  Outcome outcome;
  try {
    outcome.value = GetKeywordValue(*record.Get(), keyword, code, minimum, maximum);
  } catch (const EDetectorError& e) {
    outcome.raised = true;
    outcome.message = e.Message();
  }
  return outcome;
}

bool SameValue(const TKeywordValue& a, const TKeywordValue& b, int32_t code) {
  switch (code) {
    case varInteger: return a.AsInteger() == b.AsInteger();
    case varDouble: return a.AsDouble() == b.AsDouble();
    case varBoolean: return a.AsBoolean() == b.AsBoolean();
    case varLongWord: return a.AsLongWord() == b.AsLongWord();
    case varString: return a.AsString() == b.AsString();
  }
  return false;
}

void CheckField(std::u16string_view text, uint8_t n, char16_t separator) {
  const std::u16string field = ExtractField(text, n, separator);
  const std::string context = "ExtractField(\"" + Printable(text) + "\", " + std::to_string(n) +
                              ", " + std::to_string(separator) + ") = \"" + Printable(field) + "\"";
  if (n == 0 && !field.empty()) Violation("field 0 is not empty", context);
  if (field.size() > kMaxFieldLength) Violation("field longer than 255 units", context);
  if (!field.empty() && (field.front() <= 32 || field.back() <= 32))
    Violation("field not trimmed", context);
  for (const char16_t c : field) {
    if (c > 0xFF) Violation("unit outside the 8-bit character set", context);
    // Units above 0xFF come out as '?', which may be the separator itself.
    if (c == separator && separator != u'?') Violation("field holds the separator", context);
  }
  // Empty fields do not count: separators at both ends and doubled ones
  // change nothing.
  std::u16string padded(1, separator);
  for (const char16_t c : text) {
    padded += c;
    if (c == separator) padded += separator;
  }
  padded += separator;
  if (ExtractField(padded, n, separator) != field)
    Violation("extra separators changed the field", context);
}

void CheckOutcome(const Outcome& outcome, std::u16string_view keyword, int32_t code,
                  double minimum, double maximum, const std::string& context) {
  if (outcome.raised) {
    const std::u16string prefix = u"DLL Error : Keyword \"" + std::u16string(keyword) + u"\"";
    if (outcome.message.compare(0, prefix.size(), prefix) != 0)
      Violation("message does not name the keyword", context + "message: " + Printable(outcome.message));
    return;
  }
  const TKeywordValue& value = *outcome.value;
  double number = 0.0;
  switch (code) {
    case varInteger: number = value.AsInteger(); break;
    case varDouble: number = value.AsDouble(); break;
    case varLongWord: number = value.AsLongWord(); break;
    case varBoolean: (void)value.AsBoolean(); return;
    case varString: (void)value.AsString(); return;
    default: Violation("an unsupported type code gave a value", context);
  }
  if (!std::isfinite(number)) Violation("a value that is not finite", context);
  if (number < minimum || number > maximum)
    Violation("value " + std::to_string(number) + " outside the range", context);
}

}  // namespace
}  // namespace ambrel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ambrel;
  using namespace ambrel::fuzz;
  FuzzedDataProvider input(data, size);

  const int32_t code = ConsumeTypeCode(input);
  const double minimum = ConsumeBound(input, 1.0);
  const double maximum = ConsumeBound(input, 2.0);
  const std::u16string keyword = input.ConsumeBool() ? u"CCD#" : ConsumeText(input, 24);

  std::vector<std::optional<std::u16string>> lines;
  lines.emplace_back(u"Command");
  const int count = input.ConsumeIntegralInRange<int>(0, 12);
  for (int i = 0; i < count; ++i) {
    switch (input.ConsumeIntegralInRange<int>(0, 9)) {
      case 0: lines.emplace_back(std::nullopt); break;
      case 1: case 2: case 3:
        lines.emplace_back(keyword + u"=" + ConsumeText(input, 40));
        break;
      default: lines.emplace_back(ConsumeText(input, 400)); break;
    }
  }
  int32_t lineCount = static_cast<int32_t>(lines.size());
  if (input.ConsumeIntegralInRange<int>(0, 7) == 0)
    lineCount = input.ConsumeIntegralInRange<int32_t>(-2, lineCount);

  const uint8_t n = input.ConsumeIntegral<uint8_t>();
  const char16_t separator = input.ConsumeBool() ? u'=' : input.ConsumeIntegral<char16_t>();
  for (const auto& line : lines)
    if (line) CheckField(*line, n, separator);

  const FuzzCommandRecord record(lines, lineCount);
  const std::string context = "keyword \"" + Printable(keyword) + "\", code " +
                              std::to_string(code) + ", range " + std::to_string(minimum) + ".." +
                              std::to_string(maximum) + "\n" + record.Describe();
  const Outcome outcome = Read(record, keyword, code, minimum, maximum);
  CheckOutcome(outcome, keyword, code, minimum, maximum, context);

  // The first line with the keyword decides.
  if (!outcome.NotFound(keyword) && lineCount == static_cast<int32_t>(lines.size())) {
    auto longer = lines;
    longer.emplace_back(keyword + u"=1");
    const FuzzCommandRecord extended(longer, lineCount + 1);
    const Outcome again = Read(extended, keyword, code, minimum, maximum);
    const bool same = again.raised == outcome.raised &&
                      (outcome.raised ? again.message == outcome.message
                                      : SameValue(*again.value, *outcome.value, code));
    if (!same) Violation("a later line with the keyword changed the outcome", context);
  }
  // Keywords compare without regard to letter case.
  const std::u16string upperKeyword = UpperCase(keyword);
  const Outcome upper = Read(record, upperKeyword, code, minimum, maximum);
  if (upper.NotFound(upperKeyword) != outcome.NotFound(keyword))
    Violation("the keyword's letter case changed whether it is found", context);
  return 0;
}
