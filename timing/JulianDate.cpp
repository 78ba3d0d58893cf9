/*
 * Converts between calendar dates, day numbers counted from 1899-12-30 and Julian Dates. DayNumber
 * and DateOfDayNumber are inverses that work in eras of 400 years, or 146097 days. CalendarToJD
 * measures the distance to 1999-03-03, whose Julian Date is a constant. DayNumberToJD rounds to
 * the millisecond, rebuilds the calendar date and hands it to CalendarToJD, so the limit on the
 * year holds there too.
 */
#include "timing/JulianDate.h"

#include "platform/Clock.h"
#include "platform/Exceptions.h"

#include <cmath>

namespace ambrel {

int64_t DayNumber(int year, int month, int day) {
  // Days from 1970-01-01 of a proleptic Gregorian date, then moved to the
  // 1899-12-30 origin (25569 days earlier).
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // The year starts in March as month 0 and ends with February as 11, which puts a leap day last.
  // For 1999-03-03 mp is 0 and doy is 2.
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t unixDays = era * 146097 + doe - 719468;
  return unixDays + 25569;
}

namespace {

struct CivilDate {
  int year;
  int month;
  int day;
};

CivilDate DateOfDayNumber(int64_t dayNumber) {
  const int64_t z = dayNumber - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

constexpr double kMsPerDay = 86400000.0;

}  // namespace

double UTCNowDayNumber() {
  const platform::UtcTime t = platform::UtcNow();
  const double ms = t.hour * 3600000.0 + t.minute * 60000.0 + t.second * 1000.0 + t.millisecond;
  return static_cast<double>(DayNumber(t.year, t.month, t.day)) + ms / kMsPerDay;
}

double CalendarToJD(int year, int month, double dayWithFraction) {
  if (year > 9999 || year < 1) throw EConvertError(u"Date out of range !!");
  const double wholeDay = std::trunc(dayWithFraction);
  const double fraction = dayWithFraction - wholeDay;
  return static_cast<double>(DayNumber(year, month, static_cast<int>(wholeDay))) + fraction -
         static_cast<double>(DayNumber(1999, 3, 3)) + 2451240.5;
}

double DayNumberToJD(double dayNumber) {
  // Split into the calendar date and the time of day, to the millisecond.
  int64_t day = static_cast<int64_t>(std::floor(dayNumber));
  int64_t ms = std::llround((dayNumber - static_cast<double>(day)) * kMsPerDay);
  // Rounding can fill the whole day: a fraction of 0.999999999 gives 86399999.9 ms, rounded to
  // 86400000. That becomes 0 ms of the next day instead of an hour 24.
  if (ms >= 86400000) {
    ++day;
    ms -= 86400000;
  }
  const CivilDate date = DateOfDayNumber(day);
  const int64_t hour = ms / 3600000;
  const int64_t minute = ms / 60000 % 60;
  const int64_t second = ms / 1000 % 60;
  const int64_t milli = ms % 1000;
  const double f =
      date.day +
      (hour + (minute + (second + milli / 1000.0) / 60.0) / 60.0) / 24.0;
  return CalendarToJD(date.year, date.month, f);
}

}  // namespace ambrel
