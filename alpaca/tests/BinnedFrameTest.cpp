// The frame a client asks for, in binned pixels from the visible area's
// origin, as the protocol's X1..Y2 through the host kit's mapping.
#include "alpaca/BinnedFrame.h"

#include <gtest/gtest.h>

namespace ambrel::alpaca {
namespace {

// The stand-in's readout mode: 3072 x 2048 visible, prescan 24 / 16, overscan 4 / 6.
hostkit::ReadoutGeometry Geometry() {
  // The overscan is set but does not show in the expected windows below, which end at the last
  // visible pixel: 24 + 3072 = 3096.
  hostkit::ReadoutGeometry geometry;
  geometry.width = 3072;
  geometry.height = 2048;
  geometry.prescanX = 24;
  geometry.prescanY = 16;
  geometry.overscanX = 4;
  geometry.overscanY = 6;
  return geometry;
}

TEST(BinnedFrame, MapsFramesToTheReadoutWindow) {
  struct Case {
    const char* label;
    BinnedFrame frame;
    hostkit::Window window;
  };
  // Window edges count from 1, include both ends and lie behind the prescan. For the asymmetric
  // frame x1 = 24 + 10 * 2 + 1 = 45 and x2 = 45 + 300 * 2 - 1 = 644; in y, with binning 3, 16 + 5
  // * 3 + 1 = 32 and 32 + 200 * 3 - 1 = 631. With binning 3 the full height gives 682 rows, 2046
  // of 2048 pixels, so y2 stops at 2062.
  const Case cases[] = {
      {"whole visible area", {0, 0, 3072, 2048, 1, 1}, {25, 17, 3096, 2064}},
      {"binned 2x2 whole", {0, 0, 1536, 1024, 2, 2}, {25, 17, 3096, 2064}},
      {"asymmetric sub-frame", {10, 5, 300, 200, 2, 3}, {45, 32, 644, 631}},
      {"last pixel", {3071, 2047, 1, 1, 1, 1}, {3096, 2064, 3096, 2064}},
      {"binning that leaves a remainder", {0, 0, 1024, 682, 3, 3}, {25, 17, 3096, 2062}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(FrameProblem(Geometry(), c.frame)) << c.label;
    const hostkit::Window window = ReadoutWindow(Geometry(), c.frame);
    EXPECT_EQ(window.x1, c.window.x1) << c.label;
    EXPECT_EQ(window.y1, c.window.y1) << c.label;
    EXPECT_EQ(window.x2, c.window.x2) << c.label;
    EXPECT_EQ(window.y2, c.window.y2) << c.label;
    // The plug-in reads (X2 - X1 + 1) div Binning pixels: exactly the frame.
    EXPECT_EQ(hostkit::FrameWidth(window, c.frame.binX), c.frame.numX) << c.label;
    EXPECT_EQ(hostkit::FrameHeight(window, c.frame.binY), c.frame.numY) << c.label;
  }
}

TEST(BinnedFrame, NamesWhatDoesNotFit) {
  struct Case {
    const char* label;
    BinnedFrame frame;
    const char* names;
  };
  // The limits are in binned pixels, rounded down: 3072 / 2 = 1536 columns, so a start at 1536 is
  // already outside, and 3072 / 3 = 1024, so 1025 columns are one too many. Start 1 plus 1024 rows
  // exceeds 2048 / 2 = 1024.
  const Case cases[] = {
      {"one column too wide", {0, 0, 3073, 10, 1, 1}, "StartX + NumX"},
      {"start past the binned width", {1536, 0, 1, 1, 2, 2}, "StartX + NumX"},
      {"one binned row too many", {0, 1, 10, 1024, 2, 2}, "StartY + NumY"},
      {"a remainder is not a pixel", {0, 0, 1025, 1, 3, 3}, "StartX + NumX"},
      {"negative start", {-1, 0, 10, 10, 1, 1}, "StartX -1"},
      {"empty frame", {0, 0, 10, 0, 1, 1}, "NumY 0"},
      {"binning 0", {0, 0, 10, 10, 0, 1}, "BinX 0"},
  };
  for (const Case& c : cases) {
    const auto problem = FrameProblem(Geometry(), c.frame);
    // An assertion rather than an expectation, because the next line dereferences the problem.
    ASSERT_TRUE(problem) << c.label;
    EXPECT_NE(problem->find(c.names), std::string::npos) << c.label << ": " << *problem;
  }
}

}  // namespace
}  // namespace ambrel::alpaca
