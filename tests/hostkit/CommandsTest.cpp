// The host kit's command builders and frame windows: the lines every host
// sends, and a visible-area window moved onto the readout area with its
// prescan and binning.
#include "hostkit/Commands.h"
#include "hostkit/Exchange.h"
#include "hostkit/FrameWindow.h"

#include <gtest/gtest.h>

#include <array>

namespace ambrel::hostkit {
namespace {

using Lines = std::vector<std::u16string>;

// Comparing whole vectors checks the order as well as the values, so X2 must come before X1 and Y2
// before Y1. The binning and window values all differ, which exposes any swapped pair.
TEST(Commands, AnExposureRequestInTheOrderHostsSendIt) {
  ExposureRequest request;
  request.ccd = 2;
  request.clockMode = 1;
  request.milliseconds = 1500;
  request.binning = Binning{2, 3};
  request.window = Window{10, 20, 110, 220};
  request.shutterOpen = false;
  EXPECT_EQ(ExposureCommand(request),
            (Lines{u"InitExposure", u"CCD#=2", u"ClockMode=1", u"Exposure=1500", u"BinningX=2", u"BinningY=3",
                   u"X2=110", u"X1=10", u"Y2=220", u"Y1=20", u"ShutterOpen=0"}));
  request.shutterOpen = true;
  // The parameters are the command's eleven lines without the leading command name, hence ten,
  // with the shutter line still last.
  EXPECT_EQ(ExposureParameters(request).back(), u"ShutterOpen=1");
  EXPECT_EQ(ExposureParameters(request).size(), 10u);
}

// The second address has its top bit set: 0x8000000000000000 is 9223372036854775808, and adding
// 0x1234, or 4660, gives the digits expected. Formatting it as a signed number would print a minus
// sign.
TEST(Commands, AReadoutRequestCarriesTheWholeAddress) {
  EXPECT_EQ(ReadoutCommand(1, uint64_t{4096}), (Lines{u"StartReadoutCCD", u"CCD#=1", u"ImageAddress=4096"}));
  // Natively an address beyond 32 bits, written whole and unsigned.
  EXPECT_EQ(ReadoutParameters(2, uint64_t{0x8000000000001234}),
            (Lines{u"CCD#=2", u"ImageAddress=9223372036854780468"}));
  EXPECT_EQ(StatusCommand(3), (Lines{u"CCDStatus", u"CCD#=3"}));
  // A text value is passed through as written, while an integer is formatted in decimal with its
  // sign.
  EXPECT_EQ(Parameter(u"Temperature", u"-12.5"), u"Temperature=-12.5");
  EXPECT_EQ(Parameter(u"Exposure", int64_t{-5}), u"Exposure=-5");
}

// Windows count pixels from 1 and include both ends. The readout area adds prescan and overscan to
// the visible size: 48 + 3100 + 20 = 3168 columns and 4 + 2070 + 2 = 2076 rows. Moving a window
// adds the prescan alone, so visible column 1 becomes 49 and column 3100 becomes 3148.
TEST(FrameWindow, AVisibleWindowOnTheReadoutAreaAndBack) {
  ReadoutGeometry geometry;
  geometry.width = 3100;
  geometry.height = 2070;
  geometry.prescanX = 48;
  geometry.prescanY = 4;
  geometry.overscanX = 20;
  geometry.overscanY = 2;
  EXPECT_EQ(geometry.ReadoutWidth(), 3168);
  EXPECT_EQ(geometry.ReadoutHeight(), 2076);
  struct Case {
    const char* label;
    Window visible;
    Window readout;
    bool fitsVisible;
  };
  const Case cases[] = {
      {"the whole visible area", {1, 1, 3100, 2070}, {49, 5, 3148, 2074}, true},
      {"one pixel in the corner", {1, 1, 1, 1}, {49, 5, 49, 5}, true},
      {"the last visible pixel", {3100, 2070, 3100, 2070}, {3148, 2074, 3148, 2074}, true},
      {"a column into the overscan", {1, 1, 3101, 2070}, {49, 5, 3149, 2074}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Window readout = VisibleToReadout(c.visible, geometry);
    EXPECT_EQ((std::array<int, 4>{readout.x1, readout.y1, readout.x2, readout.y2}),
              (std::array<int, 4>{c.readout.x1, c.readout.y1, c.readout.x2, c.readout.y2}));
    // The way back must restore the window even when it reaches into the overscan, so neither
    // conversion may clip.
    const Window back = ReadoutToVisible(readout, geometry);
    EXPECT_EQ((std::array<int, 4>{back.x1, back.y1, back.x2, back.y2}),
              (std::array<int, 4>{c.visible.x1, c.visible.y1, c.visible.x2, c.visible.y2}));
    EXPECT_EQ(FitsVisibleArea(c.visible, geometry), c.fitsVisible);
    // Column 3101 lies outside the visible area but moves to 3149, still within 3168, so this
    // holds for the overscan case too.
    EXPECT_TRUE(FitsReadoutArea(readout, geometry));
  }
  // Each window is one pixel out: 3169 is just past the last readout column, and 0 is just before
  // the first visible one.
  EXPECT_FALSE(FitsReadoutArea(Window{1, 1, 3169, 10}, geometry));
  EXPECT_FALSE(FitsVisibleArea(Window{0, 1, 10, 10}, geometry));
}

// Sizes are the inclusive extent divided by the binning, rounded down, and origins are the
// zero-based start divided likewise. For columns 11 to 30 at binning 2, the width is 20 / 2 = 10
// and the origin is 10 / 2 = 5. A window narrower than one bin gives width 0, as with 2 / 3.
TEST(FrameWindow, TheFrameAndItsOriginAtABinning) {
  struct Case {
    const char* label;
    Window window;
    Binning binning;
    int width, height, originX, originY;
  };
  const Case cases[] = {
      {"binning 1", {1, 1, 100, 50}, {1, 1}, 100, 50, 0, 0},
      {"a remainder is dropped", {1, 1, 101, 51}, {2, 2}, 50, 25, 0, 0},
      {"an offset window", {11, 21, 30, 40}, {2, 4}, 10, 5, 5, 5},
      {"binning wider than the window", {5, 5, 6, 6}, {3, 1}, 0, 2, 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(FrameWidth(c.window, c.binning.x), c.width);
    EXPECT_EQ(FrameHeight(c.window, c.binning.y), c.height);
    EXPECT_EQ(BinnedOriginX(c.window, c.binning.x), c.originX);
    EXPECT_EQ(BinnedOriginY(c.window, c.binning.y), c.originY);
  }
}

TEST(FrameWindow, TheGeometryOfAClockModesAnswer) {
  Exchange modes;
  modes.lines = {u"SUCCES",
                 u"ModeName = Standard readout mode",
                 u"WidthPixels = 3100",
                 u"HeightPixels = 2070",
                 u"PixelsPrescanX = 48",
                 u"PixelsPrescanY = 4",
                 u"PixelsOverscanX = 20",
                 u"PixelsOverscanY = 2"};
  const std::optional<ReadoutGeometry> geometry = ReadoutGeometryOf(modes);
  // An assertion, because the next lines dereference the optional.
  ASSERT_TRUE(geometry);
  EXPECT_EQ((std::array<int, 6>{geometry->width, geometry->height, geometry->prescanX, geometry->prescanY,
                                geometry->overscanX, geometry->overscanY}),
            (std::array<int, 6>{3100, 2070, 48, 4, 20, 2}));
  // Index 5 is the PixelsPrescanY line, counting the status line as 0. One value that is not a
  // number leaves no geometry at all, not a partly filled one.
  modes.lines[5] = u"PixelsPrescanY = four";
  EXPECT_FALSE(ReadoutGeometryOf(modes));
}

}  // namespace
}  // namespace ambrel::hostkit
