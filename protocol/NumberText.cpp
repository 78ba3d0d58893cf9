/*
 * Converts between UTF-16 text and numbers, leaving digit generation and rounding to std::to_chars
 * and real parsing to std::from_chars, which ignore the locale. Both readers refuse empty or
 * non-ASCII text, walk the rest with one index, and succeed only if that index reaches the end.
 * The writers produce narrow characters in a local buffer, then widen them and place the module's
 * decimal separator themselves. Functions that take a TNumberText return a view, so its buffer has
 * to outlive the use of the result.
 */
#include "protocol/NumberText.h"
#include "platform/TextConversion.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace ambrel {

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

bool IsAscii(std::u16string_view text) {
  for (const char16_t c : text)
    if (c >= 0x80) return false;
  return true;
}

// Texts up to this length are converted in a buffer on the stack.
constexpr size_t kStackNumberLength = 320;

}  // namespace

std::optional<int64_t> TextToInteger(std::u16string_view s, int64_t lowest, int64_t highest,
                                     int hexBits) {
  if (s.empty() || !IsAscii(s)) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (s[i] == u'+' || s[i] == u'-') {
    negative = s[i] == u'-';
    ++i;
  }
  bool hex = false;
  // A lone "0" fails the second test for want of a following character and is read as decimal.
  if (i < s.size() && (s[i] == u'$' || s[i] == u'x' || s[i] == u'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  // A sign or prefix with nothing after it, such as "-", "$" or "0x", ends here.
  if (i >= s.size()) return std::nullopt;
  if (hex) {
    uint64_t value = 0;
    const int maxDigits = hexBits / 4;
    int digits = 0;
    for (; i < s.size(); ++i) {
      const int d = HexDigit(s[i]);
      if (d < 0) return std::nullopt;
      // Leading zeros do not count, so "$0000000000FF" has two digits and fits in 32 bits.
      // Checking the count before the shift keeps significant bits from being pushed out of the
      // 64-bit value.
      if (value != 0 || d != 0) ++digits;
      if (digits > maxDigits) return std::nullopt;
      value = (value << 4) | static_cast<uint64_t>(d);
    }
    // The top bit of the pattern is its sign: with 32 bits, "$FFFFFFFF" gives -1. lowest and
    // highest play no part in this branch.
    int64_t pattern = hexBits == 32 ? static_cast<int64_t>(static_cast<int32_t>(value))
                                    : static_cast<int64_t>(value);
    // Negating as unsigned avoids signed overflow for the lowest 64-bit value, which maps to
    // itself.
    if (negative) pattern = static_cast<int64_t>(0 - static_cast<uint64_t>(pattern));
    // Negation can leave the 32-bit range: "-$80000000" is 2147483648 at this point and wraps back
    // to -2147483648.
    if (hexBits == 32) pattern = static_cast<int32_t>(pattern);
    return pattern;
  }
  // Decimal: accumulate as a negative number so the lowest value fits.
  int64_t value = 0;
  for (; i < s.size(); ++i) {
    if (!IsDigit(s[i])) return std::nullopt;
    const int d = s[i] - u'0';
    // Tests for overflow before it can happen; the division truncates toward zero. With value at
    // -922337203685477580, a next digit of 8 passes and gives exactly the lowest int64_t, while 9
    // makes the limit -922337203685477579 and is refused.
    if (value < (std::numeric_limits<int64_t>::min() + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (!negative) {
    // The lowest value has no positive counterpart, so "9223372036854775808" without a minus is
    // refused instead of overflowing in the negation.
    if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
    value = -value;
  }
  if (value < lowest || value > highest) return std::nullopt;
  return value;
}

// The shape is checked on the text itself (sign, digits, separator, digits,
// exponent); only then is it narrowed for the conversion, into a buffer on
// the stack unless it is longer than any number the protocol carries.
bool TextToFloat(std::u16string_view s, double& value) {
  if (s.empty() || !IsAscii(s)) return false;
  const char16_t separator = FLIFormatSettings.DecimalSeparator;
  size_t i = 0;
  bool negative = false;
  if (s[i] == u'+' || s[i] == u'-') {
    negative = s[i] == u'-';
    ++i;
  }
  const size_t mantissaStart = i;
  // Counts digits on both sides of the separator together, so "5." and ".5" pass while "." alone
  // fails.
  size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  size_t separatorAt = std::u16string_view::npos;
  if (i < s.size() && s[i] == separator) {
    separatorAt = i;
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    ++i;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ++i;
    size_t exponentDigits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  // Whatever stopped the scan early refuses the text: "1.2.3" stops at its second separator.
  if (i != s.size()) return false;
  // The sign stays out of the copy because std::from_chars does not accept a leading plus; it is
  // applied to the result instead.
  const size_t length = s.size() - mantissaStart;
  char stackBuffer[kStackNumberLength];
  std::string heapBuffer;
  char* narrow = stackBuffer;
  if (length > kStackNumberLength) {
    heapBuffer.resize(length);
    narrow = heapBuffer.data();
  }
  for (size_t k = 0; k < length; ++k) {
    const size_t at = mantissaStart + k;
    narrow[k] = at == separatorAt ? '.' : static_cast<char>(s[at]);
  }
  double parsed = 0.0;
  const auto result = std::from_chars(narrow, narrow + length, parsed, std::chars_format::general);
  // Text of the right shape can still be too large, as "1e999" is. The caller's value is written
  // only after this test, so a failure leaves it unchanged.
  if (result.ec != std::errc() || result.ptr != narrow + length || !std::isfinite(parsed)) return false;
  value = negative ? -parsed : parsed;
  return true;
}

std::u16string FloatToText(double value) {
  TNumberText text;
  // The view may point into the local buffer, so it is copied into a string before that buffer
  // goes away.
  return std::u16string(FloatToText(value, text));
}

// From the scientific form with 15 significant digits, d.dddddddddddddde±x:
// the digits without trailing zeros, written plain for exponents -5 to 14
// and with an exponent otherwise.
std::u16string_view FloatToText(double value, TNumberText& text) {
  // The special values return views of literals and leave the buffer untouched. Negative zero
  // compares equal to 0.0 and loses its sign.
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value > 0 ? u"INF" : u"-INF";
  if (value == 0.0) return u"0";
  char buffer[40];
  const char* const end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14).ptr;
  const char* ePos = buffer;
  while (ePos < end && *ePos != 'e') ++ePos;
  // The exponent is read from the rounded text, not computed from the value: 999999999999999.9
  // rounds to 1.00000000000000e+15, so it has exponent 15 and takes the exponent form, "1E15".
  int exponent = 0;
  const char* at = ePos + 1;
  const bool negativeExponent = at < end && *at == '-';
  if (at < end && (*at == '-' || *at == '+')) ++at;
  for (; at < end; ++at) exponent = exponent * 10 + (*at - '0');
  if (negativeExponent) exponent = -exponent;
  const bool negative = buffer[0] == '-';
  const char* mantissa = negative ? buffer + 1 : buffer;
  char digits[20];
  size_t count = 0;
  digits[count++] = mantissa[0];
  // Starts at 2 to skip the leading digit and the point, leaving the bare digits: -19.75 becomes
  // "1975" with exponent 1 once the trailing zeros are dropped.
  for (const char* d = mantissa + 2; d < ePos; ++d) digits[count++] = *d;
  while (count > 1 && digits[count - 1] == '0') --count;
  const char16_t separator = FLIFormatSettings.DecimalSeparator;
  // Nothing checks the room while writing: sign, digits, separator and either padding or exponent
  // come to at most 22 units, well within the buffer.
  char16_t* out = text.units;
  const auto put = [&out](char16_t c) { *out++ = c; };
  const auto putDigits = [&](size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) put(static_cast<char16_t>(digits[k]));
  };
  if (negative) put(u'-');
  if (exponent >= -5 && exponent < 15) {
    if (exponent < 0) {
      put(u'0');
      put(separator);
      // 0.00001234 has exponent -5, so four zeros go between the separator and "1234".
      for (int k = 0; k < -exponent - 1; ++k) put(u'0');
      putDigits(0, count);
    } else {
      const size_t intDigits = static_cast<size_t>(exponent) + 1;
      // 1200 has digits "12" and exponent 3: four integer digits, two of them filled in as zeros,
      // and no separator.
      if (count <= intDigits) {
        putDigits(0, count);
        for (size_t k = count; k < intDigits; ++k) put(u'0');
      } else {
        // 2451240.5 has exponent 6, so seven of its eight digits go before the separator.
        putDigits(0, intDigits);
        put(separator);
        putDigits(intDigits, count);
      }
    }
  } else {
    putDigits(0, 1);
    if (count > 1) {
      put(separator);
      putDigits(1, count);
    }
    put(u'E');
    char exponentText[8];
    // Writes the exponent without a plus sign or padding, hence "1E20" and "1E-7".
    const char* const exponentEnd =
        std::to_chars(exponentText, exponentText + sizeof exponentText, exponent).ptr;
    for (const char* e = exponentText; e < exponentEnd; ++e) put(static_cast<char16_t>(*e));
  }
  return std::u16string_view(text.units, static_cast<size_t>(out - text.units));
}

std::u16string_view IntToText(int64_t value, TNumberText& text) {
  char buffer[24];
  const char* const end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  size_t length = 0;
  for (const char* c = buffer; c < end; ++c) text.units[length++] = static_cast<char16_t>(*c);
  return std::u16string_view(text.units, length);
}

std::u16string FloatToFixed1(double value) {
  // The largest finite double has 309 integer digits; with sign, point and one decimal it needs
  // 312 characters.
  char buffer[400];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 1).ptr;
  std::u16string text = Widen(std::string_view(buffer, static_cast<size_t>(end - buffer)));
  for (auto& c : text)
    if (c == u'.') c = FLIFormatSettings.DecimalSeparator;
  return text;
}


std::u16string BoolToText(bool value) { return value ? u"TRUE" : u"FALSE"; }

}  // namespace ambrel
