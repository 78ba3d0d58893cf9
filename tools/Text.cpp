/*
 * Converts text between UTF-16 and UTF-8 and reads numbers from UTF-16 text. Both conversions
 * decode one code point at a time and pass it to an Append helper; malformed input turns into
 * U+FFFD instead of an error. The number parsers first narrow the text to a short list of ASCII
 * characters, then let the C library convert it and accept the result only if it used the whole
 * text.
 */
#include "tools/Text.h"

#include <cerrno>
#include <cstdlib>

namespace ambrel::tools {

namespace {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC becomes E2 82 AC: the top 4 bits go into the lead byte, then 6 bits into each of the
    // two that follow.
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
    // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten,
    // 0x200, give DE00.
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
    // The bound is tested before the next unit is read, so a high surrogate at the end of the text
    // counts as unpaired and is replaced below.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      AppendUtf8(out, 0x10000 + ((char32_t{c} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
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
      // A continuation byte with no lead before it, or a byte from F8 up, is replaced on its own.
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
    // Only the lead byte is skipped, so the bytes after it are decoded afresh: E2 41 gives U+FFFD
    // and then "A", and a cut-off E2 82 gives two U+FFFD.
    if (!valid || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
      AppendUtf16(out, kReplacement);
      ++i;
      continue;
    }
    AppendUtf16(out, c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

namespace {

// ASCII text of a number, or nothing when the text holds anything else.
std::optional<std::string> NumberCharacters(std::u16string_view text, bool real) {
  // Needed because the C functions convert nothing from an empty text and leave the end at its
  // start, which would pass the callers' end test as 0.
  if (text.empty()) return std::nullopt;
  std::string out;
  for (const char16_t c : text) {
    const bool digit = c >= u'0' && c <= u'9';
    const bool sign = c == u'+' || c == u'-';
    const bool realPart = c == u'.' || c == u'e' || c == u'E';
    // This keeps out forms the C functions would take, such as leading blanks, "inf", "nan" and
    // hexadecimal. Callers must therefore trim first.
    if (!digit && !sign && !(real && realPart)) return std::nullopt;
    out += static_cast<char>(c);
  }
  return out;
}

}  // namespace

std::optional<double> ParseReal(std::u16string_view text) {
  const auto characters = NumberCharacters(text, true);
  if (!characters) return std::nullopt;
  char* end = nullptr;
  // The library sets errno on a range error but does not clear it on success, so an old ERANGE
  // would refuse a good number.
  errno = 0;
  const double value = std::strtod(characters->c_str(), &end);
  // "1-2" passes the character test but stops the conversion at the minus, so it is refused here.
  if (end != characters->c_str() + characters->size() || errno == ERANGE) return std::nullopt;
  return value;
}

std::optional<int64_t> ParseInteger(std::u16string_view text) {
  const auto characters = NumberCharacters(text, false);
  if (!characters) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(characters->c_str(), &end, 10);
  // 9223372036854775808, one above the largest value, comes back clamped with ERANGE and gives
  // nothing.
  if (end != characters->c_str() + characters->size() || errno == ERANGE) return std::nullopt;
  return static_cast<int64_t>(value);
}

}  // namespace ambrel::tools
