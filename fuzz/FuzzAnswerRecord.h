// A host's answer record with exactly the capacity a host guarantees: 18
// line buffers of 265 UTF-16 units (264 and the terminator), each a heap
// block of its own, and the pointer array just as long, so that
// AddressSanitizer sees a write past a buffer or past the last line. Used on
// the fuzzer's thread.
#pragma once

#include "protocol/KeywordReader.h"

#include <memory>
#include <string>
#include <vector>

namespace ambrel::fuzz {

class FuzzAnswerRecord {
public:
  static constexpr int kLines = 18;
  static constexpr size_t kLineCapacity = kMaxAnswerLineLength + 1;

  FuzzAnswerRecord();
  FuzzAnswerRecord(const FuzzAnswerRecord&) = delete;
  FuzzAnswerRecord& operator=(const FuzzAnswerRecord&) = delete;

  // Before each call: a marker in every buffer and an impossible count.
  void Clear();
  TCCDAnswerStruc* Get();

  int32_t LineCount() const;
  // Whether line k (from 1) ends within its buffer.
  bool Terminated(int k) const;
  // Line k up to its terminator (the whole buffer when there is none).
  std::u16string_view Line(int k) const;
  std::string Describe() const;

private:
  std::vector<std::unique_ptr<char16_t[]>> buffers_;
  std::unique_ptr<unsigned char[]> record_;
};

}  // namespace ambrel::fuzz
