// Julian Dates of UTC instants (days, with the time of day as the fraction;
// JD 2451240.5 is 1999-03-03 00:00 UTC) and their ISO 8601 texts. No state;
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/Clock.h"

namespace ambrel::tools {

// A UTC calendar instant to the millisecond.
using UtcInstant = platform::UtcTime;

// The instant of a Julian Date, rounded to the nearest millisecond; nothing
// for a value that is not finite or lies outside the years 1 to 9999.
std::optional<UtcInstant> UtcFromJulianDate(double julianDate);

// "1999-03-03T00:00:00.000".
std::string IsoText(const UtcInstant& instant);

}  // namespace ambrel::tools
