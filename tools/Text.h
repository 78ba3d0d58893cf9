// Text conversions of the capture tool: the protocol's UTF-16 lines to and
// from the UTF-8 of files and the console, and the number texts of answers
// (the host kit's). No state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "hostkit/AnswerText.h"
#include "platform/Exceptions.h"
#include "platform/TextConversion.h"

namespace ambrel::tools {

using ambrel::FromUtf8;
using ambrel::ToUtf8;

using hostkit::ParseInteger;
using hostkit::ParseReal;
using hostkit::Trimmed;

// A real number through a printf format of one conversion ("%g", "%.2f C"),
// for messages; at most 63 characters.
std::string Format(const char* format, double value);

}  // namespace ambrel::tools
