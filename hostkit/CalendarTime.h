// The UTC instant of a Julian Date (the plug-in's "TimeStamp=" answers) and
// its ISO 8601 text, as a host writes DATE-OBS. Pure functions, any thread.
#pragma once

#include "platform/Clock.h"

#include <optional>
#include <string>

namespace ambrel::hostkit {

// The UTC instant of a Julian Date, rounded to the nearest millisecond;
// nothing for a value that is not finite or lies outside the years 1 to 9999.
std::optional<platform::UtcTime> UtcFromJulianDate(double julianDate);

// "1999-03-03T00:00:00.000".
std::string IsoText(const platform::UtcTime& instant);

}  // namespace ambrel::hostkit
