// The frame a client asks for, in binned pixels from the visible area's
// origin, as the protocol's X1..Y2 (hostkit/VisibleWindow.h).
#include "hostkit/VisibleWindow.h"

#include <gtest/gtest.h>

namespace ambrel::hostkit {
namespace {

// The stand-in's readout mode: 3072 x 2048 visible, prescan 24 / 16.
constexpr VisibleArea kArea{3072, 2048, 24, 16};

// Checks the mapping in both directions: each frame must fit, give the expected window, and come
// back unchanged from it.
TEST(VisibleWindow, MapsFramesToTheProtocolWindow) {
  struct Case {
    const char* label;
    BinnedFrame frame;
    ProtocolWindow window;
  };
  // The first visible pixel is 25, 17, just behind the prescan, as edges count from 1 and both
  // belong to the window. The last pixel therefore has equal edges: 24 + 3071 + 1 = 3096 and 16 +
  // 2047 + 1 = 2064.
  const Case cases[] = {
      {"whole visible area", {0, 0, 3072, 2048, 1, 1}, {25, 17, 3096, 2064}},
      {"binned 2x2 whole", {0, 0, 1536, 1024, 2, 2}, {25, 17, 3096, 2064}},
      {"asymmetric sub-frame", {10, 5, 300, 200, 2, 3}, {45, 32, 644, 631}},
      {"last pixel", {3071, 2047, 1, 1, 1, 1}, {3096, 2064, 3096, 2064}},
      {"binning that leaves a remainder", {0, 0, 1024, 682, 3, 3}, {25, 17, 3096, 2062}},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(FrameProblem(kArea, c.frame)) << c.label;
    const ProtocolWindow window = ToProtocolWindow(kArea, c.frame);
    EXPECT_EQ(window.x1, c.window.x1) << c.label;
    EXPECT_EQ(window.y1, c.window.y1) << c.label;
    EXPECT_EQ(window.x2, c.window.x2) << c.label;
    EXPECT_EQ(window.y2, c.window.y2) << c.label;
    // The plug-in reads (X2 - X1 + 1) div Binning pixels: exactly the frame.
    EXPECT_EQ((window.x2 - window.x1 + 1) / c.frame.binX, c.frame.numX) << c.label;
    EXPECT_EQ((window.y2 - window.y1 + 1) / c.frame.binY, c.frame.numY) << c.label;
    // The binning has to be passed in, because the window does not tell it: the whole area gives
    // the same window at 1x1 and 2x2. For the asymmetric frame the way back is (45 - 25) / 2 = 10
    // and (644 - 45 + 1) / 2 = 300.
    const BinnedFrame back = FromProtocolWindow(kArea, window, c.frame.binX, c.frame.binY);
    EXPECT_EQ(back.startX, c.frame.startX) << c.label;
    EXPECT_EQ(back.startY, c.frame.startY) << c.label;
    EXPECT_EQ(back.numX, c.frame.numX) << c.label;
    EXPECT_EQ(back.numY, c.frame.numY) << c.label;
  }
}

TEST(VisibleWindow, NamesWhatDoesNotFit) {
  struct Case {
    const char* label;
    BinnedFrame frame;
    const char* names;
  };
  // Each case breaks one rule, and the message must name the field at fault. A negative start, an
  // empty side and binning 0 are reported with their value, a frame that is too large by the sum
  // that exceeds the limit: 0 + 1025 against 3072 / 3 = 1024.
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
    const auto problem = FrameProblem(kArea, c.frame);
    // Stops the test when no problem is reported, since the message is read next.
    ASSERT_TRUE(problem) << c.label;
    EXPECT_NE(problem->find(c.names), std::string::npos) << c.label << ": " << *problem;
  }
}

}  // namespace
}  // namespace ambrel::hostkit
