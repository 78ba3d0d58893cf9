/*
 * Lays out a block that can be handed over as a TCCDAnswerStruc and reads back what was written
 * into it. The constructor points the record's slots at separately owned buffers, then calls Clear
 * to set the starting state. Reading goes through buffers_ rather than the record's pointers, so
 * the slots matter just to the writer.
 */
#include "hostkit/AnswerRecord.h"

#include <algorithm>
#include <cstddef>

namespace ambrel::hostkit {

AnswerRecord::AnswerRecord(int lines, size_t capacity) : capacity_(std::max<size_t>(capacity, 1)) {
  const size_t count = static_cast<size_t>(std::max(lines, 1));
  record_ = std::make_unique<unsigned char[]>(offsetof(TCCDAnswerStruc, Lines) +
                                              sizeof(char16_t*) * count);
  char16_t** slots = &Get()->Lines[0];
  for (size_t k = 0; k < count; ++k) {
    buffers_.push_back(std::make_unique<char16_t[]>(capacity_));
    slots[k] = buffers_.back().get();
  }
  Clear();
}

void AnswerRecord::Clear() {
  Get()->LineCount = kNoLineCount;
  const size_t marker = std::min(kMarker.size(), capacity_ - 1);
  for (auto& buffer : buffers_) {
    // No terminator follows the marker's own, so a text of 12 or more units written without one
    // makes Terminated return false.
    std::fill(buffer.get(), buffer.get() + capacity_, u'#');
    std::copy(kMarker.begin(), kMarker.begin() + static_cast<std::ptrdiff_t>(marker), buffer.get());
    buffer[marker] = u'\0';
  }
}

int32_t AnswerRecord::LineCount() const {
  return reinterpret_cast<const TCCDAnswerStruc*>(record_.get())->LineCount;
}

bool AnswerRecord::Terminated(int k) const {
  const char16_t* buffer = buffers_.at(static_cast<size_t>(k - 1)).get();
  return std::find(buffer, buffer + capacity_, u'\0') != buffer + capacity_;
}

std::u16string_view AnswerRecord::Line(int k) const {
  const char16_t* buffer = buffers_.at(static_cast<size_t>(k - 1)).get();
  const char16_t* end = std::find(buffer, buffer + capacity_, u'\0');
  return std::u16string_view(buffer, static_cast<size_t>(end - buffer));
}

std::vector<std::u16string> AnswerRecord::Read() const {
  std::vector<std::u16string> lines;
  // The count left by Clear, -12345, clamps to 0 and gives an empty list; a count of 99 with 5
  // buffers gives 5 lines.
  const int readable = std::clamp(LineCount(), 0, Lines());
  for (int k = 1; k <= readable; ++k) lines.emplace_back(Line(k));
  return lines;
}

}  // namespace ambrel::hostkit
