// The periodic timer's diagnostic lines: where they go, and how the numbers
// in them are written. Without a sink a line is dropped and costs no text; a
// sink (tests use one) receives each line on the thread that composed it.
// Every function here may be called from any thread.
#pragma once

#include "platform/TextConversion.h"
#include "protocol/NumberText.h"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace ambrel {

void TimerLog(const std::u16string& line);
// The same for a line made of pieces, composed only when a sink takes it.
void TimerLog(std::initializer_list<std::u16string_view> pieces);
void SetTimerLogSink(std::function<void(const std::u16string&)> sink);

// A thread or timer id as a line writes it: upper-case hexadecimal, at least
// 4 digits, no prefix; on the stack.
class LogHex {
public:
  explicit LogHex(uint32_t value) : text_(IntToHex(value, 4, units_)) {}
  operator std::u16string_view() const { return text_; }

private:
  THexText units_;
  std::u16string_view text_;
};

// A count in decimal, on the stack.
class LogDecimal {
public:
  explicit LogDecimal(int64_t value) : text_(IntToText(value, units_)) {}
  operator std::u16string_view() const { return text_; }

private:
  TNumberText units_;
  std::u16string_view text_;
};

}  // namespace ambrel
