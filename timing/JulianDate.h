// Time stamps: Julian Dates of UTC instants, in days (JD 2451240.5 is
// 1999-03-03 00:00 UTC), and the day numbers they are computed from. (The
// way back to a calendar instant is the host's: hostkit/CalendarTime.h.)
// Pure functions (but the clock read), any thread.
#pragma once

#include "platform/Clock.h"

#include <cstdint>

namespace ambrel {

// The days from 1899-12-30 to the UTC clock's date, with the time of day as
// the fraction.
double UTCNowDayNumber();
double DayNumberToJD(double dayNumber);
// Raises EConvertError "Date out of range !!" for a year outside 1..9999.
double CalendarToJD(int year, int month, double dayWithFraction);
// The day number of a date at 00:00 (1899-12-30 is 0).
int64_t DayNumber(int year, int month, int day);

}  // namespace ambrel
