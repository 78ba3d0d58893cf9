#include "FuzzCommandRecord.h"

#include "FuzzText.h"

#include <algorithm>
#include <cstddef>

namespace ambrel::fuzz {

FuzzCommandRecord::FuzzCommandRecord(std::vector<std::optional<std::u16string>> lines,
                                     int32_t lineCount)
    : lines_(std::move(lines)), lineCount_(lineCount) {
  const size_t pointers = std::max<size_t>(lines_.size(), 1);
  const size_t bytes = offsetof(TCCDCommandStruc, Lines) + sizeof(char16_t*) * pointers;
  record_ = std::make_unique<unsigned char[]>(bytes);
  auto* record = reinterpret_cast<TCCDCommandStruc*>(record_.get());
  record->LineCount = lineCount_;
  const char16_t** slots = &record->Lines[0];
  for (size_t k = 0; k < pointers; ++k) {
    slots[k] = nullptr;
    if (k >= lines_.size() || !lines_[k]) continue;
    const std::u16string& text = *lines_[k];
    auto copy = std::make_unique<char16_t[]>(text.size() + 1);
    std::copy(text.begin(), text.end(), copy.get());
    copy[text.size()] = u'\0';
    slots[k] = copy.get();
    texts_.push_back(std::move(copy));
  }
}

const TCCDCommandStruc* FuzzCommandRecord::Get() const {
  return reinterpret_cast<const TCCDCommandStruc*>(record_.get());
}

std::string FuzzCommandRecord::Describe() const {
  std::string out = "  LineCount " + std::to_string(lineCount_) + "\n";
  for (size_t k = 0; k < lines_.size(); ++k) {
    out += "  line " + std::to_string(k + 1) + ": ";
    out += lines_[k] ? "\"" + Printable(*lines_[k]) + "\"" : "(null)";
    out += "\n";
  }
  return out;
}

}  // namespace ambrel::fuzz
