// Time stamps: Julian Dates of UTC instants, in days (JD 2451240.5 is
// 1999-03-03 00:00 UTC), the day numbers they are computed from, and the way
// back to a calendar instant and its ISO 8601 text. Pure functions (but the
// clock read), any thread.
#pragma once

#include "platform/Clock.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ambrel {

// The days from 1899-12-30 to the UTC clock's date, with the time of day as
// the fraction.
double UTCNowDayNumber();
double DayNumberToJD(double dayNumber);
// Raises EConvertError "Date out of range !!" for a year outside 1..9999.
double CalendarToJD(int year, int month, double dayWithFraction);
// The day number of a date at 00:00 (1899-12-30 is 0).
int64_t DayNumber(int year, int month, int day);

// The UTC instant of a Julian Date, rounded to the nearest millisecond;
// nothing for a value that is not finite or lies outside the years 1 to 9999.
std::optional<platform::UtcTime> UtcFromJulianDate(double julianDate);

// "1999-03-03T00:00:00.000".
std::string IsoText(const platform::UtcTime& instant);

}  // namespace ambrel
