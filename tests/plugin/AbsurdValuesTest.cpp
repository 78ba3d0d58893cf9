// Values from the camera library at the ends of their ranges: areas near the
// limits of 32-bit integers and pixel sizes without a nanometre value. Each
// is either answered exactly or answered as a failed query, never as
// garbage and never by undefined arithmetic (the sanitizers watch natively).
#include "support/PluginFixture.h"
#include "platform/TextConversion.h"

#include <cstdint>
#include <limits>

namespace ambrel::test {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class AbsurdValues : public PluginTest {};

// The area lines' text: two blanks, then X1, Y1, X2, Y2 in signed decimal.
std::u16string AreaToTextForTest(const int32_t (&area)[4]) {
  return u"  X1:" + IntToStr(area[0]) + u" Y1:" + IntToStr(area[1]) + u" X2:" + IntToStr(area[2]) +
         u" Y2:" + IntToStr(area[3]);
}

struct AreaCase {
  const char* label;
  int32_t array[4];
  int32_t visible[4];
  // Empty: the description fails as a failed visible-area query.
  const char16_t* width;
  const char16_t* overscanX;
};

TEST_F(AbsurdValues, AreasNearTheIntegerLimitsAreExactOrAFailedQuery) {
  const AreaCase cases[] = {
      {"largest visible area", {0, 0, kMax, kMax}, {0, 0, kMax, kMax}, u"2147483647", u"0"},
      {"all negative", {kMin, kMin, -1, -1}, {kMin, kMin, -1, -1}, u"2147483647", u"0"},
      {"width beyond 32 bits", {kMin, kMin, kMax, kMax}, {kMin, kMin, kMax, kMax}, nullptr, nullptr},
      {"prescan of the lowest integer", {0, 0, 0, 0}, {kMin, 0, 0, 0}, nullptr, nullptr},
      {"overscan beyond 32 bits", {0, 0, kMax, 10}, {0, 0, kMin, 10}, nullptr, nullptr},
      {"overscan at the lowest integer", {0, 0, -1, 10}, {0, 0, kMax, 10}, u"2147483647", u"-2147483648"},
  };
  OpenCamera();
  Ok(u"GetCCD_infos", {u"CCD#=1"});  // mode 1 from the stand-in's defaults
  for (const AreaCase& c : cases) {
    SCOPED_TRACE(c.label);
    Sim().Sim().SetArrayArea(c.array[0], c.array[1], c.array[2], c.array[3]);
    Sim().Sim().SetVisibleArea(c.visible[0], c.visible[1], c.visible[2], c.visible[3]);
    const Answer answer = Ok(u"GetCCD_infos", {u"CCD#=1"});
    const Answer mode = Ok(u"GetClockModes", {u"CCD#=1", u"ClockMode=1"});
    if (c.width == nullptr) {
      EXPECT_EQ(answer.Read(),
                Lines({u"FAILED", u"FAILED Call to FLIGetVisibleArea has failed !", u"0"}));
      // The record keeps the mode it had.
      EXPECT_EQ(mode.Line(3), u"WidthPixels = 3072");
      EXPECT_EQ(mode.Line(7), u"PixelsOverscanX = 4");
      continue;
    }
    ASSERT_EQ(answer.Line(1), u"SUCCES");
    EXPECT_EQ(answer.Line(17), u"FLIGetArrayArea=" + AreaToTextForTest(c.array));
    EXPECT_EQ(answer.Line(18), u"FLIGetVisibleArea=" + AreaToTextForTest(c.visible));
    EXPECT_EQ(mode.Line(3), std::u16string(u"WidthPixels = ") + c.width);
    EXPECT_EQ(mode.Line(7), std::u16string(u"PixelsOverscanX = ") + c.overscanX);
    // Put the defaults back for the next row's failure check.
    Sim().Sim().SetArrayArea(0, 0, 3100, 2070);
    Sim().Sim().SetVisibleArea(24, 16, 3096, 2064);
    Ok(u"GetCCD_infos", {u"CCD#=1"});
  }
}

struct PixelCase {
  const char* label;
  double x, y;
  const char16_t* sizeX;  // empty: the description fails at the pixel size
  const char16_t* sizeY;
};

TEST_F(AbsurdValues, PixelSizesWithoutANanometreValueAreAFailedQuery) {
  const PixelCase cases[] = {
      {"ordinary", 9e-6, 6.8e-6, u"9000", u"6800"},
      {"largest that fits", 9.2e9, -9.2e9, u"9200000000000000000", u"-9200000000000000000"},
      {"NaN", kNaN, 9e-6, nullptr, nullptr},
      {"NaN in y", 9e-6, kNaN, nullptr, nullptr},
      {"infinite", kInf, 9e-6, nullptr, nullptr},
      {"minus infinite", 9e-6, -kInf, nullptr, nullptr},
      {"1e300", 1e300, 9e-6, nullptr, nullptr},
      {"-1e300", -1e300, 9e-6, nullptr, nullptr},
      {"just beyond 64 bits", 9.3e9, 9e-6, nullptr, nullptr},
  };
  OpenCamera();
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.label);
    Sim().Sim().SetPixelSize(c.x, c.y);
    // Camera 2 is described only by the rows that succeed.
    const Answer answer = Ok(u"GetCCD_infos", {u"CCD#=1"});
    if (c.sizeX == nullptr) {
      EXPECT_EQ(answer.Read(),
                Lines({u"FAILED", u"FAILED Call to FLIGetPixelSize has failed !", u"0"}));
      continue;
    }
    ASSERT_EQ(answer.Line(1), u"SUCCES");
    EXPECT_EQ(answer.Line(11), std::u16string(u"InfoCCD_PixelsSizeX = ") + c.sizeX);
    EXPECT_EQ(answer.Line(12), std::u16string(u"InfoCCD_PixelsSizeY = ") + c.sizeY);
  }
  // As with a failed query, a size without a value leaves the mode count
  // unset: camera 2, described only with a NaN size, has no mode.
  Sim().Sim().SetPixelSize(kNaN, kNaN);
  EXPECT_EQ(Ok(u"GetCCD_infos", {u"CCD#=2"}).Line(1), u"FAILED");
  EXPECT_TRUE(Host().Run(u"GetClockModes", {u"CCD#=2", u"ClockMode=1"}).raised);
}

}  // namespace
}  // namespace ambrel::test
