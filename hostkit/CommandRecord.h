// A host's command record: the line count, then one pointer per line to a
// NUL-terminated UTF-16 text, laid out as the public header says. Each line
// and the pointer array are heap blocks of exactly their size, so that a
// sanitizer sees every read past the record or past a line's terminator.
// Built once, it may be handed to the plug-in any number of times. Used on
// one thread at a time.
#pragma once

#include "ambrel/Ambrel.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::hostkit {

class CommandRecord {
public:
  // `lines` are the record's lines, the command name first (nullopt: a null
  // pointer); `lineCount` is the count written into the record (by default
  // the number of lines; it may be smaller, zero or negative, never larger).
  explicit CommandRecord(std::vector<std::optional<std::u16string>> lines,
                         std::optional<int32_t> lineCount = std::nullopt);
  // The command `name` with its "keyword=value" parameter lines.
  CommandRecord(std::u16string name, std::vector<std::u16string> parameters);
  CommandRecord(const CommandRecord& other);
  CommandRecord(CommandRecord&&) noexcept = default;
  CommandRecord& operator=(const CommandRecord&) = delete;
  CommandRecord& operator=(CommandRecord&&) noexcept = default;

  const TCCDCommandStruc* Get() const {
    return reinterpret_cast<const TCCDCommandStruc*>(record_.get());
  }
  const std::vector<std::optional<std::u16string>>& Lines() const { return lines_; }
  int32_t LineCount() const { return lineCount_; }

private:
  std::vector<std::optional<std::u16string>> lines_;
  int32_t lineCount_ = 0;
  std::vector<std::unique_ptr<char16_t[]>> texts_;
  std::unique_ptr<unsigned char[]> record_;
};

}  // namespace ambrel::hostkit
