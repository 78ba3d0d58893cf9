/*
 * Turns a Julian Date into whole milliseconds since 1970, checks the range, then splits them into
 * a calendar day and a time of day. Working in integers after the one rounding lets a carry, such
 * as 23:59:59.9996, move into the next day.
 */
#include "tools/JulianDate.h"

#include <cmath>
#include <cstdio>

namespace ambrel::tools {

namespace {

constexpr double kUnixEpochJulianDate = 2440587.5;  // 1970-01-01 00:00 UTC
constexpr int64_t kMillisecondsPerDay = 86400000;
// Days from 1970-01-01 to 0001-01-01 and to 10000-01-01.
constexpr int64_t kFirstDay = -719162;
constexpr int64_t kEndDay = 2932897;

// Rounds toward minus infinity, where C++ division rounds toward zero: -1 ms divided by a day
// gives day -1, leaving a rest of 86399999 ms rather than a negative time.
int64_t FloorDivide(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The proleptic Gregorian date of a day counted from 1970-01-01.
void CivilFromDays(int64_t days, UtcInstant& instant) {
  // Counts from 0000-03-01, so that a leap day falls at the end of its year. Day 10653 becomes
  // 730121: era 4, day of era 145733, year of era 399, day of year 2, month index 0, which is
  // 1999-03-03.
  days += 719468;
  const int64_t era = FloorDivide(days, 146097);
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  instant.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  instant.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  // January and February close the year that began in March, so they belong to the next calendar
  // year.
  instant.year = static_cast<int>(yearOfEra + era * 400 + (instant.month <= 2 ? 1 : 0));
}

UtcInstant FromUnixMilliseconds(int64_t milliseconds) {
  UtcInstant instant;
  const int64_t days = FloorDivide(milliseconds, kMillisecondsPerDay);
  int64_t rest = milliseconds - days * kMillisecondsPerDay;
  CivilFromDays(days, instant);
  instant.hour = static_cast<int>(rest / 3600000);
  rest %= 3600000;
  instant.minute = static_cast<int>(rest / 60000);
  rest %= 60000;
  instant.second = static_cast<int>(rest / 1000);
  instant.millisecond = static_cast<int>(rest % 1000);
  return instant;
}

}  // namespace

std::optional<UtcInstant> UtcFromJulianDate(double julianDate) {
  if (!std::isfinite(julianDate)) return std::nullopt;
  const double milliseconds = std::round((julianDate - kUnixEpochJulianDate) * kMillisecondsPerDay);
  // The range is tested on the double, since converting one too large for int64_t is undefined.
  if (milliseconds < static_cast<double>(kFirstDay * kMillisecondsPerDay) ||
      milliseconds >= static_cast<double>(kEndDay * kMillisecondsPerDay)) {
    return std::nullopt;
  }
  return FromUnixMilliseconds(static_cast<int64_t>(milliseconds));
}

std::string IsoText(const UtcInstant& instant) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", instant.year,
                instant.month, instant.day, instant.hour, instant.minute, instant.second,
                instant.millisecond);
  return text;
}

}  // namespace ambrel::tools
