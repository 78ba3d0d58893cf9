// Julian Dates of the plug-in's "TimeStamp=" answers as the UTC instants of
// DATE-OBS.
#include "tools/JulianDate.h"
#include "tools/Text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ambrel::tools {
namespace {

TEST(JulianDate, ConvertsToIsoTextWithMilliseconds) {
  struct Case {
    double julianDate;
    const char* iso;
  };
  // A Julian Date turns over at noon, so midnight ends in .5: 2451545.0 is 12:00 on 1 January
  // 2000. 3661007 ms are 1 h, 1 min, 1 s and 7 ms. The last date lies 1 ms before 5373484.5, where
  // the year 10000 begins.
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
    ASSERT_TRUE(instant) << c.iso;
    EXPECT_EQ(IsoText(*instant), c.iso);
  }
}

TEST(JulianDate, RefusesWhatIsNoDateOfTheYears1To9999) {
  // The range is half open: 1721425.5 converts in the test above, while 5373484.5 is refused here.
  // NaN compares false with both bounds, so a check that only looks for values outside them would
  // let it pass.
  const double cases[] = {0.0, 1721425.5 - 0.001, 5373484.5, -1.0,
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity()};
  for (const double julianDate : cases) EXPECT_FALSE(UtcFromJulianDate(julianDate)) << julianDate;
}

TEST(JulianDate, ReadsTheTimeStampTextOfTheAnswer) {
  // 15 significant digits: the last place is about 0.9 ms.
  const auto value = ParseReal(u"2461397.18707050");
  ASSERT_TRUE(value);
  // The fraction 0.18707050 of 86400 s is 16162.891 s, or 4:29:22.891 after noon.
  EXPECT_EQ(IsoText(*UtcFromJulianDate(*value)), "2026-12-22T16:29:22.891");
  // The decimal sign is a point, and neither empty text nor a leading blank is skipped over.
  EXPECT_FALSE(ParseReal(u"2461397,5"));
  EXPECT_FALSE(ParseReal(u""));
  EXPECT_FALSE(ParseReal(u" 1"));
}

TEST(JulianDate, TheClockGivesAPlausibleInstant) {
  const UtcInstant now = platform::UtcNow();
  EXPECT_GE(now.year, 2020);
  EXPECT_LE(now.year, 9999);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LE(now.millisecond, 999);
}

}  // namespace
}  // namespace ambrel::tools
