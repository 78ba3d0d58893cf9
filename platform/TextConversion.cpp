/*
 * Converts between 8-bit text, UTF-8 and UTF-16, and formats integers as UTF-16 text. ToUtf8 and
 * FromUtf8 decode one code point at a time and hand it to AppendUtf8 or AppendUtf16, passing
 * kReplacement for input they reject. The IntToHex that returns a string builds on the one that
 * writes into the caller's buffer.
 */
#include "platform/TextConversion.h"

#include <charconv>

namespace ambrel {

std::u16string Widen(std::string_view text) {
  std::u16string result;
  result.reserve(text.size());
  // Goes through unsigned char because char may be signed: byte 0xE9 would otherwise widen to
  // 0xFFE9.
  for (const char c : text) result += static_cast<char16_t>(static_cast<unsigned char>(c));
  return result;
}

std::string Narrow(std::u16string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char16_t c : text) result += c < 0x80 ? static_cast<char>(c) : '?';
  return result;
}

namespace {

// Expects a code point up to 0x10FFFF that is no surrogate; callers check this. For example,
// 0x20AC takes the three-byte branch and gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    // Leaves 20 bits, split ten and ten: 0x1F600 becomes 0xF600, giving D83D and DE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      AppendUtf8(out, 0x10000 + ((char32_t{c} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
      // Skips the low surrogate, already used in the pair.
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      c = lead & 0x07;
    } else {
      AppendUtf16(out, kReplacement);
      ++i;
      continue;
    }
    bool valid = true;
    for (int k = 1; valid && k <= extra; ++k) {
      if (i + static_cast<std::size_t>(k) >= text.size()) {
        valid = false;
        break;
      }
      const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((next & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (next & 0x3F);
    }
    // Complete sequences can still decode out of range: F4 90 80 80 gives 0x110000.
    if (!valid || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
      AppendUtf16(out, kReplacement);
      // Advances one byte only, so the bytes after a bad lead are examined again: E2 82 41 gives
      // two replacements, then 'A'.
      ++i;
      continue;
    }
    AppendUtf16(out, c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::u16string IntToStr(int64_t value) {
  // The longest int64_t text has 20 characters, sign included. to_chars adds no terminator, so the
  // length comes from end.
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return Widen(std::string_view(buffer, static_cast<size_t>(end - buffer)));
}

// Fills the buffer from its end, lowest digit first, so nothing needs reversing. The loop body
// runs at least once, so zero gives "0"; 0x2F with 4 digits gives "002F".
std::u16string_view IntToHex(uint32_t value, int digits, THexText& text) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  constexpr int kCapacity = static_cast<int>(sizeof text.units / sizeof text.units[0]);
  char16_t* const end = text.units + kCapacity;
  char16_t* at = end;
  int written = 0;
  do {
    *--at = kDigits[value & 0xF];
    value >>= 4;
    ++written;
  } while (value != 0 || (written < digits && written < kCapacity));
  return std::u16string_view(at, static_cast<size_t>(end - at));
}

std::u16string IntToHex(uint32_t value, int digits) {
  THexText text;
  // Asks for the shortest form and pads the string afterwards, since the buffer stops at eight
  // digits and digits may be larger.
  std::u16string result(IntToHex(value, 0, text));
  if (static_cast<int>(result.size()) < digits)
    result.insert(0, static_cast<size_t>(digits) - result.size(), u'0');
  return result;
}

}  // namespace ambrel
