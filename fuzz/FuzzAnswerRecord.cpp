#include "FuzzAnswerRecord.h"

#include "FuzzText.h"

#include <algorithm>
#include <cstddef>

namespace ambrel::fuzz {

namespace {
constexpr int32_t kNoCount = -7777;
constexpr std::u16string_view kMarker = u"<untouched>";
}  // namespace

FuzzAnswerRecord::FuzzAnswerRecord() {
  record_ = std::make_unique<unsigned char[]>(offsetof(TCCDAnswerStruc, Lines) +
                                              sizeof(char16_t*) * kLines);
  char16_t** slots = &Get()->Lines[0];
  for (int k = 0; k < kLines; ++k) {
    buffers_.push_back(std::make_unique<char16_t[]>(kLineCapacity));
    slots[k] = buffers_.back().get();
  }
  Clear();
}

void FuzzAnswerRecord::Clear() {
  Get()->LineCount = kNoCount;
  for (auto& buffer : buffers_) {
    std::fill(buffer.get(), buffer.get() + kLineCapacity, u'#');
    std::copy(kMarker.begin(), kMarker.end(), buffer.get());
    buffer[kMarker.size()] = u'\0';
  }
}

TCCDAnswerStruc* FuzzAnswerRecord::Get() { return reinterpret_cast<TCCDAnswerStruc*>(record_.get()); }

int32_t FuzzAnswerRecord::LineCount() const {
  return reinterpret_cast<const TCCDAnswerStruc*>(record_.get())->LineCount;
}

bool FuzzAnswerRecord::Terminated(int k) const {
  const char16_t* buffer = buffers_.at(static_cast<size_t>(k - 1)).get();
  return std::find(buffer, buffer + kLineCapacity, u'\0') != buffer + kLineCapacity;
}

std::u16string_view FuzzAnswerRecord::Line(int k) const {
  const char16_t* buffer = buffers_.at(static_cast<size_t>(k - 1)).get();
  const char16_t* end = std::find(buffer, buffer + kLineCapacity, u'\0');
  return std::u16string_view(buffer, static_cast<size_t>(end - buffer));
}

std::string FuzzAnswerRecord::Describe() const {
  std::string out = "  LineCount " + std::to_string(LineCount()) + "\n";
  const int shown = std::clamp(LineCount(), 3, kLines);
  for (int k = 1; k <= shown; ++k)
    out += "  line " + std::to_string(k) + ": \"" + Printable(Line(k)) + "\"\n";
  return out;
}

}  // namespace ambrel::fuzz
