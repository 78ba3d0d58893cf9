// Small text conversions every module uses: 8-bit and ASCII views of UTF-16,
// UTF-8 both ways, integers as text. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ambrel {

// Each 8-bit character becomes the UTF-16 unit of the same value.
std::u16string Widen(std::string_view text);
// ASCII text for diagnostics and tests: units above 0x7F become '?'.
std::string Narrow(std::u16string_view text);

// UTF-16 to UTF-8 and back; a lone surrogate or malformed bytes become
// U+FFFD.
std::string ToUtf8(std::u16string_view text);
std::u16string FromUtf8(std::string_view text);

std::u16string IntToStr(int64_t value);
// Upper-case hexadecimal, zero-padded to at least `digits` digits, no prefix.
std::u16string IntToHex(uint32_t value, int digits);
// Room for the hexadecimal text of a 32-bit value on the caller's stack.
struct THexText {
  char16_t units[8];
};
// The same into `text` (at most 8 digits): a view of what was written, valid
// as long as the buffer and until its next use.
std::u16string_view IntToHex(uint32_t value, int digits, THexText& text);

}  // namespace ambrel
