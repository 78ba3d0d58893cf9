// A host's answer record: the line count, then one pointer per line to a
// host-owned buffer. Each buffer and the pointer array are heap blocks of
// exactly their size, so that a sanitizer sees a write past a buffer or past
// the last line. Before each call Clear() puts a marker into every buffer and
// an impossible line count into the record. Used on one thread at a time.
#pragma once

#include "ambrel/Ambrel.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::hostkit {

class AnswerRecord {
public:
  // What every buffer holds after Clear(), and the line count.
  static constexpr std::u16string_view kMarker = u"<untouched>";
  static constexpr int32_t kNoLineCount = -12345;

  explicit AnswerRecord(int lines = kMinAnswerLines, size_t capacity = kAnswerLineCapacity);
  AnswerRecord(const AnswerRecord&) = delete;
  AnswerRecord& operator=(const AnswerRecord&) = delete;

  void Clear();
  TCCDAnswerStruc* Get() { return reinterpret_cast<TCCDAnswerStruc*>(record_.get()); }

  int32_t LineCount() const;
  int Lines() const { return static_cast<int>(buffers_.size()); }
  size_t Capacity() const { return capacity_; }
  // Whether line k (from 1) ends within its buffer.
  bool Terminated(int k) const;
  // Line k (from 1) up to its terminator, the whole buffer when there is none.
  std::u16string_view Line(int k) const;
  // Lines 1 .. LineCount(), as far as there are buffers.
  std::vector<std::u16string> Read() const;

private:
  size_t capacity_;
  std::vector<std::unique_ptr<char16_t[]>> buffers_;
  std::unique_ptr<unsigned char[]> record_;
};

}  // namespace ambrel::hostkit
