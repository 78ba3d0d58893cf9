// A command record built in the test's own memory, for the unit tests of the
// parameter reader: the name, then the parameter lines; a nullopt line is a
// null pointer.
#pragma once

#include "protocol/KeywordReader.h"

#include <optional>
#include <string>
#include <vector>

namespace ambrel::test {

class CommandRecord {
public:
  explicit CommandRecord(std::vector<std::optional<std::u16string>> lines,
                         std::optional<int32_t> lineCount = std::nullopt)
      : texts_(std::move(lines)),
        storage_(sizeof(TCCDCommandStruc) + sizeof(char16_t*) * (texts_.size() + 1)) {
    auto* record = Get();
    record->LineCount = lineCount.value_or(static_cast<int32_t>(texts_.size()));
    const char16_t** pointers = &record->Lines[0];
    for (size_t k = 0; k < texts_.size(); ++k)
      pointers[k] = texts_[k] ? texts_[k]->c_str() : nullptr;
  }

  TCCDCommandStruc* Get() { return reinterpret_cast<TCCDCommandStruc*>(storage_.data()); }
  const TCCDCommandStruc& operator*() { return *Get(); }

private:
  std::vector<std::optional<std::u16string>> texts_;
  std::vector<char> storage_;
};

}  // namespace ambrel::test
