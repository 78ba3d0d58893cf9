/*
 * Turns fuzzer bytes into texts of 16-bit or 8-bit units, and texts back into plain ASCII for
 * reports.
 */
#include "FuzzText.h"

namespace ambrel::fuzz {

std::u16string ConsumeText(FuzzedDataProvider& input, size_t maxUnits) {
  const bool wide = input.ConsumeIntegralInRange<int>(0, 7) == 0;
  const std::string bytes = input.ConsumeRandomLengthString(wide ? maxUnits * 2 : maxUnits);
  std::u16string text;
  if (wide) {
    // Low byte first, so the bytes AC 20 give U+20AC; an odd last byte is dropped, and surrogates
    // may come out unpaired.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                    static_cast<unsigned char>(bytes[i + 1]) << 8);
  } else {
    // Through unsigned char, since a signed char E9 would widen to 0xFFE9 instead of 0x00E9.
    for (const char c : bytes) text += static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  return text;
}

std::string ConsumeNarrowText(FuzzedDataProvider& input, size_t maxBytes) {
  std::string text = input.ConsumeRandomLengthString(maxBytes);
  // The library's texts end at their first zero byte.
  const size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  return text;
}

std::string Printable(std::u16string_view text, size_t maxUnits) {
  std::string out;
  for (size_t i = 0; i < text.size() && i < maxUnits; ++i) {
    const char16_t c = text[i];
    out += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  // The count is that of the whole text, not of the units cut off: 500 units with a limit of 80
  // end in "...(500 units)".
  if (text.size() > maxUnits) out += "...(" + std::to_string(text.size()) + " units)";
  return out;
}

}  // namespace ambrel::fuzz
