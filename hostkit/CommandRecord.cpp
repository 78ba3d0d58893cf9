/*
 * Builds a command record in memory from a list of lines. Each text is copied into its own
 * terminated block, and the record's pointers refer to those blocks, so the record is usable for
 * as long as the object owns them. The name-and-parameters form and the copy both delegate to the
 * first constructor.
 */
#include "hostkit/CommandRecord.h"

#include <algorithm>
#include <cstddef>

namespace ambrel::hostkit {

namespace {

std::vector<std::optional<std::u16string>> Joined(std::u16string name,
                                                  std::vector<std::u16string> parameters) {
  std::vector<std::optional<std::u16string>> lines;
  lines.reserve(parameters.size() + 1);
  lines.emplace_back(std::move(name));
  for (std::u16string& parameter : parameters) lines.emplace_back(std::move(parameter));
  return lines;
}

}  // namespace

CommandRecord::CommandRecord(std::vector<std::optional<std::u16string>> lines,
                             std::optional<int32_t> lineCount)
    : lines_(std::move(lines)),
      lineCount_(lineCount.value_or(static_cast<int32_t>(lines_.size()))) {
  // Line 1 is read whatever the count says: there is always one pointer.
  const size_t slots = std::max<size_t>(lines_.size(), 1);
  record_ = std::make_unique<unsigned char[]>(offsetof(TCCDCommandStruc, Lines) +
                                              sizeof(char16_t*) * slots);
  auto* record = reinterpret_cast<TCCDCommandStruc*>(record_.get());
  record->LineCount = lineCount_;
  const char16_t** pointers = &record->Lines[0];
  pointers[0] = nullptr;
  for (size_t k = 0; k < lines_.size(); ++k) {
    if (!lines_[k]) {
      pointers[k] = nullptr;
      continue;
    }
    const std::u16string& text = *lines_[k];
    auto block = std::make_unique<char16_t[]>(text.size() + 1);
    std::copy(text.begin(), text.end(), block.get());
    block[text.size()] = u'\0';
    pointers[k] = block.get();
    texts_.push_back(std::move(block));
  }
}

CommandRecord::CommandRecord(std::u16string name, std::vector<std::u16string> parameters)
    : CommandRecord(Joined(std::move(name), std::move(parameters))) {}

// Rebuilds the record from the lines, because copied pointers would refer to the other object's
// blocks. A move needs no such step: the heap blocks keep their addresses.
CommandRecord::CommandRecord(const CommandRecord& other)
    : CommandRecord(other.lines_, other.lineCount_) {}

}  // namespace ambrel::hostkit
