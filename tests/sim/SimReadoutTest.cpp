// The camera library stand-in's image rows: the pixel pattern under binning
// and sub-areas, the width bound, the end of a frame, and rows grabbed on one
// thread while others poll the camera.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hostkit/JoinableThread.h"
#include "SimFixture.h"

namespace ambrel {
namespace {

using SimReadout = SimFixture;

struct Geometry {
  int32_t ulx, uly, lrx, lry, hbin, vbin;
};

// The area's lower right corner counts binned pixels from the upper left one: columns are lrx -
// ulx, whatever the binning. The second case has 10 columns and 6 rows; its last pixel, column 9
// of row 5, starts at sensor position 100 + 9 * 2 = 118, 50 + 5 * 3 = 65.
TEST_F(SimReadout, RowsFollowThePatternUnderBinningAndSubAreas) {
  const flidev_t dev = Open();
  const Geometry cases[] = {
      {0, 0, 8, 4, 1, 1},
      {100, 50, 110, 56, 2, 3},
      {7, 3, 12, 9, 16, 1},
      {3000, 2000, 3072, 2002, 1, 16},
  };
  for (const Geometry& g : cases) {
    Expose(dev, g.ulx, g.uly, g.lrx, g.lry, g.hbin, g.vbin);
    // The pattern depends on the frame number, which goes up with each case because all share one
    // device.
    const int32_t frame = sim.FrameNumber();
    const int32_t columns = g.lrx - g.ulx;
    const int32_t rows = g.lry - g.uly;
    std::vector<uint16_t> row(static_cast<std::size_t>(columns));
    for (int32_t r = 0; r < rows; ++r) {
      ASSERT_EQ(fli.FLIGrabRow(dev, row.data(), static_cast<uint32_t>(columns)), 0) << r;
      for (int32_t c = 0; c < columns; ++c) {
        ASSERT_EQ(row[static_cast<std::size_t>(c)],
                  SimPatternPixel(frame, g.ulx + c * g.hbin, g.uly + r * g.vbin))
            << "frame " << frame << " row " << r << " column " << c;
      }
      EXPECT_EQ(sim.RowsGrabbed(), r + 1);
    }
    // One grab too many is refused and must not count as a row, which the next check confirms.
    EXPECT_EQ(fli.FLIGrabRow(dev, row.data(), static_cast<uint32_t>(columns)), kSimErrNoData)
        << "past the last row of frame " << frame;
    EXPECT_EQ(sim.RowsGrabbed(), rows);
  }
}

// A row wider than the frame is filled up with zeros, a narrower one is cut short, and nothing
// past the width is touched. Each grab uses up one row, even with a width of 0.
TEST_F(SimReadout, WritesExactlyTheWidthAskedFor) {
  const flidev_t dev = Open();
  Expose(dev, 10, 20, 16, 30);  // 6 columns
  constexpr uint16_t kGuard = 0xABCD;
  struct Case {
    uint32_t width;
    uint32_t patterned;
  };
  const Case cases[] = {{10, 6}, {3, 3}, {6, 6}, {0, 0}};
  int32_t r = 0;
  for (const Case& c : cases) {
    // The 16 extra pixels hold the guard value and reveal a write past the width; they also keep
    // the buffer from being empty at width 0.
    std::vector<uint16_t> buffer(c.width + 16, kGuard);
    ASSERT_EQ(fli.FLIGrabRow(dev, buffer.data(), c.width), 0) << c.width;
    for (uint32_t i = 0; i < buffer.size(); ++i) {
      // For width 10, pixels 0 to 5 hold the pattern, 6 to 9 are zero and 10 to 25 keep the guard.
      // The frame number is 1 because this is the first exposure since the reset.
      const uint16_t expected = i < c.patterned
                                    ? SimPatternPixel(1, 10 + static_cast<int32_t>(i), 20 + r)
                                : i < c.width ? 0
                                              : kGuard;
      ASSERT_EQ(buffer[i], expected) << "width " << c.width << " pixel " << i;
    }
    ++r;
    EXPECT_EQ(sim.RowsGrabbed(), r) << "every grab moves to the next row";
  }
  EXPECT_EQ(lib.LastCallArgs("FLIGrabRow"), (std::vector<double>{kSimFirstHandle, 0}));
}

TEST_F(SimReadout, GivesNoRowsWithoutAReadableFrame) {
  const flidev_t dev = Open();
  uint16_t row[4] = {};
  EXPECT_EQ(fli.FLIGrabRow(dev, row, 4), kSimErrNoData) << "nothing exposed";

  Expose(dev, 0, 0, 4, 4);
  ASSERT_EQ(fli.FLICancelExposure(dev), 0);
  EXPECT_EQ(fli.FLIGrabRow(dev, row, 4), kSimErrNoData) << "cancelled";

  // The right edge lies left of the left edge, so there are no columns, but 20 - 10 leaves 10 rows
  // to grab.
  Expose(dev, 10, 10, 5, 20);
  EXPECT_EQ(fli.FLIGrabRow(dev, row, 4), 0) << "no columns, yet rows";
  EXPECT_EQ(row[0], 0);
  Expose(dev, 0, 10, 4, 10);
  EXPECT_EQ(fli.FLIGrabRow(dev, row, 4), kSimErrNoData) << "no rows";

  // A readable frame is in place, so the null buffer is the only reason left to refuse the grab.
  Expose(dev, 0, 0, 4, 4);
  EXPECT_EQ(fli.FLIGrabRow(dev, nullptr, 4), kSimErrInvalid);
}

TEST_F(SimReadout, EachExposureStartsAFreshFrameWithItsOwnGeometry) {
  const flidev_t dev = Open();
  uint16_t row[4] = {};
  Expose(dev, 0, 0, 4, 4);
  ASSERT_EQ(fli.FLIGrabRow(dev, row, 4), 0);
  ASSERT_EQ(fli.FLIGrabRow(dev, row, 4), 0);

  // Two of the first frame's four rows are still unread; the new exposure discards them and counts
  // rows from 0 again.
  Expose(dev, 40, 30, 44, 34, 2, 2);
  EXPECT_EQ(sim.FrameNumber(), 2);
  EXPECT_EQ(sim.RowsGrabbed(), 0);
  // Settings made after the exposure started belong to the next frame.
  ASSERT_EQ(fli.FLISetImageArea(dev, 0, 0, 4, 4), 0);
  ASSERT_EQ(fli.FLISetHBin(dev, 1), 0);
  ASSERT_EQ(fli.FLIGrabRow(dev, row, 4), 0);
  EXPECT_EQ(row[0], SimPatternPixel(2, 40, 30));
  // Column 3 at the binning of 2 in force when the exposure started: 40 + 3 * 2 = 46. The later
  // binning of 1 would give 43.
  EXPECT_EQ(row[3], SimPatternPixel(2, 46, 30));
  ASSERT_EQ(fli.FLIGrabRow(dev, row, 4), 0);
  EXPECT_EQ(row[0], SimPatternPixel(2, 40, 32));
}

TEST_F(SimReadout, GrabsOnOneThreadWhileOthersPollTheCamera) {
  const flidev_t dev = Open();
  constexpr int32_t kColumns = 48;
  constexpr int32_t kRows = 1500;
  constexpr int kFrames = 2;
  sim.SetCooler(20.0, 100.0);
  ASSERT_EQ(fli.FLISetTemperature(dev, -20.0), 0);

  std::atomic<bool> done{false};
  // Atomic because the poller and the shutter thread both count here.
  std::atomic<int32_t> badPolls{0};
  hostkit::JoinableThread poller([&] {
    while (!done) {
      int32_t left = -1;
      double t = 0;
      if (fli.FLIGetExposureStatus(dev, &left) != 0 || left < 0) ++badPolls;
      // The cooler moves from 20 to -20, so a reading outside that range is wrong at any moment of
      // the run.
      if (fli.FLIGetTemperature(dev, &t) != 0 || t < -20.0 || t > 20.0) ++badPolls;
      if (sim.RowsGrabbed() < 0 || sim.CallCount("FLIGrabRow") < 0) ++badPolls;
    }
  });
  hostkit::JoinableThread shutter([&] {
    for (int i = 0; !done; ++i) {
      if (fli.FLIControlShutter(dev, i % 2) != 0) ++badPolls;
      (void)lib.CallLog().size();
    }
  });

  // Needs no atomic: only one grabber runs at a time, and this thread reads the count after
  // joining it.
  int32_t wrongPixels = 0;
  for (int frame = 1; frame <= kFrames; ++frame) {
    Expose(dev, 5, 7, 5 + kColumns, 7 + kRows);
    hostkit::JoinableThread grabber([&] {
      std::vector<uint16_t> row(kColumns);
      for (int32_t r = 0; r < kRows; ++r) {
        if (fli.FLIGrabRow(dev, row.data(), kColumns) != 0) {
          ++wrongPixels;
          continue;
        }
        for (int32_t c = 0; c < kColumns; ++c) {
          if (row[static_cast<std::size_t>(c)] != SimPatternPixel(frame, 5 + c, 7 + r))
            ++wrongPixels;
        }
      }
    });
    // The next Expose must wait for this join, or the grabber would read rows of a later frame
    // than the `frame` it compares with.
    grabber.Join();
  }
  // Both loops run until this is set, so it must come before their joins.
  done = true;
  poller.Join();
  shutter.Join();

  EXPECT_EQ(wrongPixels, 0);
  EXPECT_EQ(badPolls.load(), 0);
  // The count covers the last frame only: 1500, not 3000.
  EXPECT_EQ(sim.RowsGrabbed(), kRows);
}

}  // namespace
}  // namespace ambrel
