// A host's command record of exactly the size its line count needs: the
// count, then one pointer a line (at least one, as line 1 is always read),
// in a heap block of its own, so that AddressSanitizer sees every read past
// the record or past a line's terminator. Used on the fuzzer's thread.
#pragma once

#include "protocol/KeywordReader.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::fuzz {

class FuzzCommandRecord {
public:
  // `lines` are the record's lines (nullopt: a null pointer); `lineCount` is
  // the count written into the record, which may be below the number of
  // lines, zero or negative, never above it.
  FuzzCommandRecord(std::vector<std::optional<std::u16string>> lines, int32_t lineCount);
  FuzzCommandRecord(const FuzzCommandRecord&) = delete;
  FuzzCommandRecord& operator=(const FuzzCommandRecord&) = delete;

  const TCCDCommandStruc* Get() const;
  const std::vector<std::optional<std::u16string>>& Lines() const { return lines_; }
  int32_t LineCount() const { return lineCount_; }
  // The record's lines for a report.
  std::string Describe() const;

private:
  std::vector<std::optional<std::u16string>> lines_;
  int32_t lineCount_;
  std::vector<std::unique_ptr<char16_t[]>> texts_;
  std::unique_ptr<unsigned char[]> record_;
};

}  // namespace ambrel::fuzz
