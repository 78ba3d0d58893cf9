// Julian Dates of the plug-in's "TimeStamp=" answers as the UTC instants of
// DATE-OBS.
#include "timing/JulianDate.h"
#include "hostkit/CalendarTime.h"
#include "platform/Exceptions.h"
#include "protocol/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ambrel {
namespace {

using hostkit::IsoText;
using hostkit::UtcFromJulianDate;

TEST(JulianDate, KnownDates) {
  // 1999-03-03 00:00 UTC is JD 2451240.5; 2000-01-01 12:00 UTC is JD 2451545.0
  // (the J2000 epoch); 1858-11-17 00:00 UTC is JD 2400000.5 (MJD 0).
  EXPECT_DOUBLE_EQ(CalendarToJD(1999, 3, 3.0), 2451240.5);
  // The day carries the time as a fraction: 1.5 is noon on the 1st. Julian days begin at noon,
  // hence the whole number.
  EXPECT_DOUBLE_EQ(CalendarToJD(2000, 1, 1.5), 2451545.0);
  EXPECT_DOUBLE_EQ(CalendarToJD(1858, 11, 17.0), 2400000.5);
  // Day numbers count from 1899-12-30; 36222 + 2415018.5 gives the 2451240.5 expected above.
  EXPECT_EQ(DayNumber(1999, 3, 3), 36222);
  EXPECT_EQ(DayNumber(1899, 12, 30), 0);
  // A day number converts to day number + 2415018.5, to the millisecond.
  for (double d : {36222.0, 36526.5, 45000.123456, 73050.999988}) {
    // One millisecond as a fraction of a day, well above the rounding of a double of this size
    // (about 0.04 ms).
    EXPECT_NEAR(DayNumberToJD(d), d + 2415018.5, 1.0 / 86400000.0) << d;
  }
}

TEST(JulianDate, YearsOutsideOneToNineThousandNineHundredNinetyNineAreRefused) {
  for (int year : {0, -1, 10000}) {
    // Caught by hand because the message text is checked too; ADD_FAILURE is reached only when
    // nothing was thrown.
    try {
      CalendarToJD(year, 1, 1.0);
      ADD_FAILURE() << year;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), u"Date out of range !!");
    }
  }
  // Both end years are themselves accepted.
  EXPECT_NO_THROW(CalendarToJD(1, 1, 1.0));
  EXPECT_NO_THROW(CalendarToJD(9999, 12, 31.0));
}

TEST(JulianDate, NowIsAPlausibleJulianDate) {
  const double jd = DayNumberToJD(UTCNowDayNumber());
  // Between 2020-01-01 and 2100-01-01.
  EXPECT_GT(jd, 2458849.5);
  EXPECT_LT(jd, 2488069.5);
}

TEST(JulianDate, ConvertsToIsoTextWithMilliseconds) {
  struct Case {
    double julianDate;
    const char* iso;
  };
  // The case with an added time is 3661007 ms, which is 1 h, 1 min, 1 s and 7 ms. The one 0.4 ms
  // short of midnight must carry into the next day, while the last, a full millisecond short of
  // year 10000, must not.
  const Case cases[] = {
      {2451240.5, "1999-03-03T00:00:00.000"},
      {2451545.0, "2000-01-01T12:00:00.000"},
      {2451603.5, "2000-02-29T00:00:00.000"},
      {2440587.5, "1970-01-01T00:00:00.000"},
      {2459999.5, "2023-02-24T00:00:00.000"},
      {2451240.5 + 3661007.0 / 86400000.0, "1999-03-03T01:01:01.007"},
      // Rounded to the nearest millisecond, into the next day.
      {2451241.5 - 0.0004 / 86400.0, "1999-03-04T00:00:00.000"},
      {1721425.5, "0001-01-01T00:00:00.000"},
      {5373484.5 - 0.001 / 86400.0, "9999-12-31T23:59:59.999"},
  };
  for (const Case& c : cases) {
    const auto instant = UtcFromJulianDate(c.julianDate);
    // Has to be an ASSERT, as the next line dereferences the result.
    ASSERT_TRUE(instant) << c.iso;
    EXPECT_EQ(IsoText(*instant), c.iso);
  }
}

// Refusal here is an empty result, unlike the exception of CalendarToJD.
TEST(JulianDate, RefusesWhatIsNoDateOfTheYears1To9999) {
  // 1721425.5 is the first instant of year 1 and 5373484.5 the first of year 10000, so the upper
  // limit is exclusive. NaN compares false with everything, so a test for values outside the range
  // alone would let it through.
  const double cases[] = {0.0, 1721425.5 - 0.001, 5373484.5, -1.0,
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()};
  for (const double julianDate : cases) EXPECT_FALSE(UtcFromJulianDate(julianDate)) << julianDate;
}

TEST(JulianDate, ReadsTheTimeStampTextOfTheAnswer) {
  // 15 significant digits: the last place is about 0.9 ms.
  double value = 0;
  ASSERT_TRUE(TextToFloat(u"2461397.18707050", value));
  // The fraction .1870705 of a day is 4 h 29 min 22.891 s, counted from noon.
  EXPECT_EQ(IsoText(*UtcFromJulianDate(value)), "2026-12-22T16:29:22.891");
  // Writing the value back drops the trailing zero of the text read.
  EXPECT_EQ(FloatToText(value), u"2461397.1870705");
}

TEST(JulianDate, TheClockGivesAPlausibleInstant) {
  const platform::UtcTime now = platform::UtcNow();
  EXPECT_GE(now.year, 2020);
  EXPECT_LE(now.year, 9999);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LE(now.millisecond, 999);
}

}  // namespace
}  // namespace ambrel
