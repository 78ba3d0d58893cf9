// The camera library stand-in's exposure settings and clock, cooler and
// shutter.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "SimFixture.h"

namespace ambrel {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

using SimExposure = SimFixture;

// Each row defers its call in a lambda, so the loop below makes the calls in table order on one
// open device. A refused value must give exactly kSimErrInvalid, not just something other than 0.
TEST_F(SimExposure, SettingsAcceptTheirRangeOnly) {
  const flidev_t dev = Open();
  struct Case {
    const char* what;
    std::function<int32_t()> call;
    bool accepted;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The rows sit on both sides of a limit where there is one: binning takes 1 and 16 but refuses 0
  // and 17. The lambdas capture `dev` and `nan` by reference, which holds because the table is
  // used up within this test.
  const Case cases[] = {
      {"hbin 1", [&] { return fli.FLISetHBin(dev, 1); }, true},
      {"hbin 16", [&] { return fli.FLISetHBin(dev, 16); }, true},
      {"hbin 0", [&] { return fli.FLISetHBin(dev, 0); }, false},
      {"hbin 17", [&] { return fli.FLISetHBin(dev, 17); }, false},
      {"vbin 16", [&] { return fli.FLISetVBin(dev, 16); }, true},
      {"vbin -1", [&] { return fli.FLISetVBin(dev, -1); }, false},
      {"vbin 17", [&] { return fli.FLISetVBin(dev, 17); }, false},
      {"time 0", [&] { return fli.FLISetExposureTime(dev, 0); }, true},
      {"time 3600000", [&] { return fli.FLISetExposureTime(dev, 3600000); }, true},
      {"time -1", [&] { return fli.FLISetExposureTime(dev, -1); }, false},
      {"flushes 2", [&] { return fli.FLISetNFlushes(dev, 2); }, true},
      {"flushes -1", [&] { return fli.FLISetNFlushes(dev, -1); }, false},
      {"normal frame", [&] { return fli.FLISetFrameType(dev, kFliFrameNormal); }, true},
      {"dark frame", [&] { return fli.FLISetFrameType(dev, kFliFrameDark); }, true},
      {"frame type 2", [&] { return fli.FLISetFrameType(dev, 2); }, false},
      {"image area", [&] { return fli.FLISetImageArea(dev, 100, 0, 200, 10); }, true},
      {"set point -100", [&] { return fli.FLISetTemperature(dev, -100.0); }, true},
      {"set point NaN", [&] { return fli.FLISetTemperature(dev, nan); }, false},
      {"shutter open", [&] { return fli.FLIControlShutter(dev, kFliShutterOpen); }, true},
      {"shutter 2", [&] { return fli.FLIControlShutter(dev, 2); }, false},
  };
  for (const Case& c : cases) {
    const int32_t result = c.call();
    if (c.accepted) {
      EXPECT_EQ(result, 0) << c.what;
    } else {
      EXPECT_EQ(result, kSimErrInvalid) << c.what;
    }
  }
}

TEST_F(SimExposure, MaxBinningIsConfigurable) {
  const flidev_t dev = Open();
  // The limit applies to a device that is already open and to both directions: at 32, a binning of
  // 32 passes and 33 fails; at 1, even 2 fails.
  sim.SetMaxBinning(32);
  EXPECT_EQ(fli.FLISetHBin(dev, 32), 0);
  EXPECT_NE(fli.FLISetVBin(dev, 33), 0);
  sim.SetMaxBinning(1);
  EXPECT_NE(fli.FLISetHBin(dev, 2), 0);
}

TEST_F(SimExposure, TimeLeftFollowsTheRealClock) {
  const flidev_t dev = Open();
  EXPECT_EQ(TimeLeft(dev), 0) << "no exposure yet";
  EXPECT_EQ(sim.FrameNumber(), 0);

  // Ten minutes cannot run out during the test, and the lower bound of 500000 leaves a slow
  // machine 100 s between the start and the reading.
  Expose(dev, 0, 0, 10, 10, 1, 1, 600000);
  const int32_t left = TimeLeft(dev);
  EXPECT_GT(left, 500000);
  EXPECT_LE(left, 600000);
  EXPECT_EQ(sim.FrameNumber(), 1);
  // The cancel drops the time left to 0 at once, but the cancelled exposure keeps its number: the
  // next one is frame 2.
  EXPECT_EQ(fli.FLICancelExposure(dev), 0);
  EXPECT_EQ(TimeLeft(dev), 0) << "cancelled";

  // Taken before Expose, so the span also covers the set-up calls and the polling and can only
  // come out longer than the exposure. The bound of 190 ms for a 200 ms exposure leaves 10 ms for
  // rounding between clocks.
  const auto start = steady_clock::now();
  Expose(dev, 0, 0, 10, 10, 1, 1, 200);
  EXPECT_EQ(sim.FrameNumber(), 2);
  ASSERT_TRUE(WaitFor([&] { return TimeLeft(dev) == 0; }));
  EXPECT_GE(steady_clock::now() - start, milliseconds(190));
  EXPECT_EQ(TimeLeft(dev), 0) << "stays done";
}

TEST_F(SimExposure, HoldKeepsTheExposurePendingUntilReleased) {
  const flidev_t dev = Open();
  sim.HoldExposure(1);
  EXPECT_EQ(TimeLeft(dev), 0) << "nothing exposed, nothing held";
  // An exposure of 0 ms would be over at once, so the time left read here comes from the hold
  // alone.
  Expose(dev, 0, 0, 10, 10, 1, 1, 0);
  EXPECT_EQ(TimeLeft(dev), kSimHeldTimeLeftMs);
  // Real time passes, yet the reading must stay the same: a held exposure does not count down.
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(TimeLeft(dev), kSimHeldTimeLeftMs);
  sim.HoldExposure(0);
  EXPECT_EQ(TimeLeft(dev), 0);

  sim.HoldExposure(1);
  Expose(dev, 0, 0, 10, 10, 1, 1, 0);
  EXPECT_EQ(TimeLeft(dev), kSimHeldTimeLeftMs);
  // The hold is still set here, so this shows that a cancel wins over it.
  EXPECT_EQ(fli.FLICancelExposure(dev), 0);
  EXPECT_EQ(TimeLeft(dev), 0) << "a cancel ends a held exposure";
}

TEST_F(SimExposure, StatusRefusesANullResult) {
  const flidev_t dev = Open();
  EXPECT_EQ(fli.FLIGetExposureStatus(dev, nullptr), kSimErrInvalid);
}

using SimCooler = SimFixture;
using SimShutter = SimFixture;

// Starts from NaN, so a call that reports success without writing a value fails every comparison
// made with the result. EXPECT_EQ is used because ASSERT_EQ cannot stand in a function that
// returns a value.
double Temperature(const test::SimLibrary::Vendor& fli, flidev_t dev) {
  double t = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(fli.FLIGetTemperature(dev, &t), 0);
  return t;
}

TEST_F(SimCooler, StartsAtAmbientAndStaysWithoutASetPoint) {
  const flidev_t dev = Open();
  EXPECT_EQ(Temperature(fli, dev), kSimAmbientTemperature);
  EXPECT_EQ(sim.SetPoint(), kSimAmbientTemperature);
  // The first argument places the sensor at that temperature, the second is the rate at which it
  // moves. With a rate of 0 the set point of -30 has no effect, so the exact comparison with 15.0
  // holds after the pause.
  sim.SetCooler(15.0, 0.0);
  ASSERT_EQ(fli.FLISetTemperature(dev, -30.0), 0);
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(Temperature(fli, dev), 15.0) << "a rate of 0 never moves";
}

TEST_F(SimCooler, MovesTowardTheSetPointAndStopsThere) {
  const flidev_t dev = Open();
  sim.SetCooler(20.0, 5.0);
  ASSERT_EQ(fli.FLISetTemperature(dev, -10.0), 0);
  EXPECT_EQ(sim.SetPoint(), -10.0);
  // The call log keeps arguments as doubles, the device handle first.
  EXPECT_EQ(lib.LastCallArgs("FLISetTemperature"), (std::vector<double>{kSimFirstHandle, -10.0}));

  double previous = 20.0;
  bool monotonic = true;
  // The condition also records: every poll compares its reading with the one before, and
  // `monotonic` stays false once a reading rises or falls below -10. Readings of 19.8 and 19.5
  // pass; 19.6 after 19.5 does not. Waiting ends below 19, so the test need not sit through all 30
  // degrees.
  ASSERT_TRUE(WaitFor([&] {
    const double t = Temperature(fli, dev);
    monotonic = monotonic && t <= previous && t >= -10.0;
    previous = t;
    return t < 19.0;
  }));
  EXPECT_TRUE(monotonic);

  // Back to 20 degrees, now at a rate so high that a step not cut off at the set point would shoot
  // far past it. The exact comparisons check that cut-off going down to -10 and up to 25.
  sim.SetCooler(20.0, 1e6);
  ASSERT_EQ(fli.FLISetTemperature(dev, -10.0), 0);
  ASSERT_TRUE(WaitFor([&] { return Temperature(fli, dev) == -10.0; }));
  ASSERT_EQ(fli.FLISetTemperature(dev, 25.0), 0);
  ASSERT_TRUE(WaitFor([&] { return Temperature(fli, dev) == 25.0; }));
  std::this_thread::sleep_for(milliseconds(5));
  EXPECT_EQ(Temperature(fli, dev), 25.0) << "no overshoot";
}

TEST_F(SimShutter, StateFollowsItsCommands) {
  const flidev_t dev = Open();
  EXPECT_EQ(sim.ShutterOpen(), 0);
  EXPECT_EQ(fli.FLIControlShutter(dev, kFliShutterOpen), 0);
  EXPECT_EQ(sim.ShutterOpen(), 1);
  // Tried while the shutter is open, so a refused code that closed it would show.
  EXPECT_NE(fli.FLIControlShutter(dev, 2), 0);
  EXPECT_EQ(sim.ShutterOpen(), 1) << "an unknown code changes nothing";
  EXPECT_EQ(fli.FLIControlShutter(dev, kFliShutterClose), 0);
  EXPECT_EQ(sim.ShutterOpen(), 0);
}

}  // namespace
}  // namespace ambrel
