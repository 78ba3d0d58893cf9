/*
 * Fills in runtime messages and converts text and numbers without regard to locale; decimal
 * numbers are formatted in 8-bit characters and then pass through Widen.
 */
#include "platform/Runtime.h"

#include "platform/Resources.h"

#include <charconv>

namespace ambrel {

std::u16string RuntimeMessage(RuntimeText id, std::u16string_view argument) {
  const std::u16string text = platform::LoadResourceText(static_cast<int>(id));
  std::u16string result;
  result.reserve(text.size() + argument.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A % without an s after it is copied as it stands, and an inserted argument is not scanned
    // again.
    if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] == u's') {
      result += argument;
      ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

std::u16string Widen(std::string_view text) {
  std::u16string result;
  result.reserve(text.size());
  // The unsigned step keeps 0xE9 at U+00E9; a signed char would extend to 0xFFE9.
  for (const char c : text) result += static_cast<char16_t>(static_cast<unsigned char>(c));
  return result;
}

std::string Narrow(std::u16string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char16_t c : text) result += c < 0x80 ? static_cast<char>(c) : '?';
  return result;
}

std::u16string IntToStr(int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return Widen(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

std::u16string IntToHex(uint32_t value, int digits) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string result;
  // Runs once even for 0, which gives "0"; 0x2F with four digits gives "2F", padded to "002F".
  do {
    result.insert(result.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  if (static_cast<int>(result.size()) < digits)
    result.insert(0, static_cast<size_t>(digits) - result.size(), u'0');
  return result;
}

}  // namespace ambrel
