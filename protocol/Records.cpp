/*
 * Reaches the lines of a record by indexing from the address of its first line pointer, with k
 * counted from 1, so k must name a line the record has. Each non-null answer buffer needs room for
 * kMaxAnswerLineLength units plus the terminator.
 */
#include "protocol/Records.h"

#include <algorithm>
#include <string>

namespace ambrel {

std::u16string_view CommandLine(const TCCDCommandStruc& command, int k) {
  const char16_t* const* lines = &command.Lines[0];
  const char16_t* line = lines[k - 1];
  return line ? std::u16string_view(line) : std::u16string_view();
}

void SetAnswerLine(TCCDAnswerStruc& answer, int k, std::u16string_view text) {
  char16_t* const* lines = &answer.Lines[0];
  char16_t* buffer = lines[k - 1];
  if (!buffer) return;
  const size_t length = std::min(text.size(), kMaxAnswerLineLength);
  text.copy(buffer, length);
  buffer[length] = u'\0';
}

void SetAnswerLine(TCCDAnswerStruc& answer, int k, std::initializer_list<std::u16string_view> pieces) {
  char16_t* const* lines = &answer.Lines[0];
  char16_t* buffer = lines[k - 1];
  if (!buffer) return;
  size_t length = 0;
  for (const std::u16string_view piece : pieces) {
    // length never exceeds the limit, so the subtraction cannot wrap; once the line is full, later
    // pieces contribute nothing.
    const size_t taken = std::min(piece.size(), kMaxAnswerLineLength - length);
    piece.copy(buffer + length, taken);
    length += taken;
  }
  buffer[length] = u'\0';
}

void AnswerFailure(TCCDAnswerStruc& answer, std::u16string_view reason) {
  SetAnswerLine(answer, 2, {u"FAILED", reason});
}

}  // namespace ambrel
