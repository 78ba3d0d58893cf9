/*
 * Turns answer text into numbers in two steps: a character filter that also narrows the text to
 * ASCII, then the C library conversion. A result counts only if the conversion consumed the whole
 * text and stayed in range.
 */
#include "hostkit/AnswerText.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace ambrel::hostkit {

std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

namespace {

// ASCII text of a number, or nothing when the text holds anything else.
std::optional<std::string> NumberCharacters(std::u16string_view text, bool real) {
  // An empty text would pass the callers' end check and come out as 0.
  if (text.empty()) return std::nullopt;
  std::string out;
  for (const char16_t c : text) {
    const bool digit = c >= u'0' && c <= u'9';
    const bool sign = c == u'+' || c == u'-';
    const bool realPart = c == u'.' || c == u'e' || c == u'E';
    // This keeps out forms strtod and strtoll would accept, such as leading blanks, "0x10", "inf"
    // and "nan".
    if (!digit && !sign && !(real && realPart)) return std::nullopt;
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

std::optional<double> ParseReal(std::u16string_view text) {
  const auto characters = NumberCharacters(text, true);
  if (!characters) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(characters->c_str(), &end);
  if (end != characters->c_str() + characters->size() || errno == ERANGE) return std::nullopt;
  return value;
}

std::optional<int64_t> ParseInteger(std::u16string_view text) {
  const auto characters = NumberCharacters(text, false);
  if (!characters) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(characters->c_str(), &end, 10);
  // Misplaced signs pass the filter but stop the conversion early: "1-2" ends after "1", and "-"
  // consumes nothing.
  if (end != characters->c_str() + characters->size() || errno == ERANGE) return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace ambrel::hostkit
