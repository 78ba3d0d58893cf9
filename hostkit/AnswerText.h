// Reading the texts of answer lines as a host does: blanks trimmed, decimal
// integers and reals with "." as separator (the C locale, which a host
// program keeps unless it sets another).
// Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ambrel::hostkit {

// The text without blanks at either end.
std::u16string_view Trimmed(std::u16string_view text);

// A whole text that is a decimal integer with an optional sign.
std::optional<int64_t> ParseInteger(std::u16string_view text);
// A whole text that is a decimal real with "." as separator (an optional
// sign and exponent, no blanks around it).
std::optional<double> ParseReal(std::u16string_view text);

}  // namespace ambrel::hostkit
