/*
 * Converts a Julian Date to a UTC calendar instant and formats such an instant as text. The date
 * becomes whole milliseconds from the Unix epoch, which split into a day number for the calendar
 * arithmetic and a remainder for the time of day. From the rounding on, everything is integer
 * arithmetic.
 */
#include "hostkit/CalendarTime.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace ambrel::hostkit {

namespace {

constexpr int64_t kMsPerDay = 86400000;
// 1970-01-01 00:00 UTC.
constexpr double kUnixEpochJD = 2440587.5;

struct CivilDate {
  int64_t year;
  int month;
  int day;
};

// The proleptic Gregorian date `days` after 1970-01-01.
CivilDate DateOfUnixDay(int64_t days) {
  // Shifts the origin to 0000-03-01, so that a leap day falls at the end of its counted year. For
  // day 10653, z is 730121, era 4, yearOfEra 399 and dayOfYear 2, which gives 1999-03-03.
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
  const int day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  // January and February belong to the counted year that began the March before, hence the added
  // 1.
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

std::optional<platform::UtcTime> UtcFromJulianDate(double julianDate) {
  if (!std::isfinite(julianDate)) return std::nullopt;
  // Near 2451240.5 a double steps by about 0.04 ms; truncating instead could turn midnight into
  // 23:59:59.999 of the day before.
  const double ms = std::round((julianDate - kUnixEpochJD) * static_cast<double>(kMsPerDay));
  // Far outside the years 1 to 9999 the milliseconds need not fit.
  if (std::fabs(ms) > 1e15) return std::nullopt;
  const auto total = static_cast<int64_t>(ms);
  int64_t day = total / kMsPerDay;
  int64_t rest = total % kMsPerDay;
  // Division truncates toward zero, so instants before 1970 need a borrow: -1 ms becomes day -1
  // with 86399999 ms left.
  if (rest < 0) {
    --day;
    rest += kMsPerDay;
  }
  const CivilDate date = DateOfUnixDay(day);
  if (date.year < 1 || date.year > 9999) return std::nullopt;
  platform::UtcTime instant{};
  instant.year = static_cast<int>(date.year);
  instant.month = date.month;
  instant.day = date.day;
  instant.hour = static_cast<int>(rest / 3600000);
  instant.minute = static_cast<int>(rest / 60000 % 60);
  instant.second = static_cast<int>(rest / 1000 % 60);
  instant.millisecond = static_cast<int>(rest % 1000);
  return instant;
}

std::string IsoText(const platform::UtcTime& instant) {
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", instant.year,
                instant.month, instant.day, instant.hour, instant.minute, instant.second,
                instant.millisecond);
  return text;
}

}  // namespace ambrel::hostkit
