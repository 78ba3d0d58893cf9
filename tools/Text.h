// Text conversions of the capture tool: the protocol's UTF-16 lines to and
// from the UTF-8 of files and the console, and the number texts of answers.
// No state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Exceptions.h"
#include "platform/TextConversion.h"

namespace ambrel::tools {

using ambrel::FromUtf8;
using ambrel::ToUtf8;

// A whole text that is a decimal real with "." as separator (an optional
// sign and exponent, no blanks around it).
std::optional<double> ParseReal(std::u16string_view text);
// A whole text that is a decimal integer with an optional sign.
std::optional<int64_t> ParseInteger(std::u16string_view text);

// The text without blanks at either end.
std::u16string_view Trimmed(std::u16string_view text);

}  // namespace ambrel::tools
