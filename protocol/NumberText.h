// Numbers and Booleans as the protocol writes and reads them, with the
// module-wide number format. Nothing here keeps state: the format is a
// constant, so no setting of the user's and no thread can change how a
// number is read or written. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ambrel {

// Module-wide number format: every conversion between a real number and text
// uses it, with "." as its decimal separator whatever the user's locale. It
// is "." from the load on and at the start of every command because nothing
// can set it otherwise.
struct TFormatSettings {
  char16_t DecimalSeparator = u'.';
};
inline constexpr TFormatSettings FLIFormatSettings{u'.'};

// Room for one number's text on the caller's stack: the conversions below
// write into it and hand out a view of what they wrote, valid as long as
// the buffer and until its next use.
struct TNumberText {
  char16_t units[48];
};

// A real as text: the general format with up to 15 significant digits, no
// thousands separators, no trailing zeros ("-19.75", "2451240.5", "1E20").
std::u16string FloatToText(double value);
std::u16string_view FloatToText(double value, TNumberText& text);
// A signed integer in plain decimal ("-42").
std::u16string_view IntToText(int64_t value, TNumberText& text);
// A decimal real with "." as separator, an optional sign and exponent.
// Returns false for anything else (a comma, blanks, hexadecimal, inf, nan).
bool TextToFloat(std::u16string_view text, double& value);
// The range text's numbers: fixed with one decimal ("1.0", "-100.0").
std::u16string FloatToFixed1(double value);

// An integer text: optional sign, then decimal digits or a hexadecimal number
// after "$", "x", "X", "0x" or "0X". Decimal values must lie in
// [lowest, highest]; hexadecimal ones are bit patterns of `hexBits` bits
// (32 or 64). Nothing for anything else.
std::optional<int64_t> TextToInteger(std::u16string_view text, int64_t lowest, int64_t highest,
                                     int hexBits);

// "TRUE" or "FALSE".
std::u16string BoolToText(bool value);

}  // namespace ambrel
