// The camera library stand-in's test controls: injected faults and delays,
// the call log, closes that overlap other calls, and the reset.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hostkit/JoinableThread.h"
#include "SimFixture.h"

namespace ambrel {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

using SimFaults = SimFixture;

// The fault lets skip calls pass, then fails count calls, with -1 for no end. With skip 1 and
// count 2, call 0 succeeds, calls 1 and 2 return -77 and call 3 succeeds again.
TEST_F(SimFaults, FailTheChosenCallsWithoutDoingTheirWork) {
  constexpr int32_t kFault = -77;
  struct Case {
    int32_t skip;
    int32_t count;
    std::vector<bool> fails;  // one per call
  };
  const Case cases[] = {
      {0, 1, {true, false, false}},
      {2, 1, {false, false, true, false}},
      {1, 2, {false, true, true, false}},
      {0, -1, {true, true, true, true}},
      {3, -1, {false, false, false, true, true}},
  };
  for (const Case& c : cases) {
    // Drops the previous case's fault, frame number and call log. It must come before Open, since
    // a reset also closes the devices.
    sim.Reset();
    const flidev_t dev = Open();
    ASSERT_EQ(sim.FailFunction("FLIExposeFrame", kFault, c.skip, c.count), 0);
    int32_t frames = 0;
    for (std::size_t i = 0; i < c.fails.size(); ++i) {
      const int32_t result = fli.FLIExposeFrame(dev);
      if (!c.fails[i]) ++frames;
      EXPECT_EQ(result, c.fails[i] ? kFault : 0)
          << "skip " << c.skip << " count " << c.count << " call " << i;
      EXPECT_EQ(sim.FrameNumber(), frames)
          << "skip " << c.skip << " count " << c.count << " call " << i;
    }
    EXPECT_EQ(sim.CallCount("FLIExposeFrame"), static_cast<int32_t>(c.fails.size()));
  }
}

TEST_F(SimFaults, LeaveResultsUntouchedAndOtherFunctionsAlone) {
  const flidev_t dev = Open();
  ASSERT_EQ(sim.FailFunction("FLIGetTemperature", 5, 0, -1), 0);
  double t = -1234.0;
  EXPECT_EQ(fli.FLIGetTemperature(dev, &t), 5);
  EXPECT_EQ(t, -1234.0);
  EXPECT_EQ(fli.FLISetTemperature(dev, -5.0), 0);
  EXPECT_EQ(sim.SetPoint(), -5.0);

  // The earlier fault had no end, so the success of the second read below proves that it was
  // dropped and not just put behind the new one.
  ASSERT_EQ(sim.FailFunction("FLIGetTemperature", 6, 0, 1), 0) << "replaces the earlier fault";
  EXPECT_EQ(fli.FLIGetTemperature(dev, &t), 6);
  EXPECT_EQ(fli.FLIGetTemperature(dev, &t), 0);

  ASSERT_EQ(sim.FailFunction("FLIClose", -1, 0, -1), 0);
  EXPECT_EQ(fli.FLIClose(dev), -1);
  EXPECT_EQ(sim.OpenDeviceCount(), 1) << "a failed close leaves the device open";
  // The fault on FLIClose has no end either, so the close can succeed only once it is cleared.
  // Unlike Reset, this leaves the device open.
  sim.ClearFaults();
  EXPECT_EQ(fli.FLIClose(dev), 0);
  EXPECT_EQ(sim.OpenDeviceCount(), 0);
}

TEST_F(SimFaults, ControlsRefuseBadArguments) {
  EXPECT_NE(sim.FailFunction("FLINoSuchFunction", -1, 0, 1), 0);
  EXPECT_NE(sim.FailFunction(nullptr, -1, 0, 1), 0);
  EXPECT_NE(sim.FailFunction("FLIOpen", 0, 0, 1), 0) << "a fault must fail";
  EXPECT_NE(sim.FailFunction("FLIOpen", -1, -1, 1), 0);
  EXPECT_NE(sim.FailFunction("FLIOpen", -1, 0, -2), 0);
  EXPECT_NE(sim.SetDelay("FLINoSuchFunction", 10), 0);
  EXPECT_NE(sim.SetDelay("FLIOpen", -1), 0);
  // -1 means an unknown name. A known function that was not called counts 0, so a misspelt name
  // cannot pass for silence.
  EXPECT_EQ(sim.CallCount("FLINoSuchFunction"), -1);
  EXPECT_EQ(sim.CallsInProgress("flIopen"), -1) << "names are exact";
  Open();  // none of the refused faults took effect
}

using SimCallLog = SimFixture;

TEST_F(SimCallLog, RecordsEveryCallInOrder) {
  char text[250];
  ASSERT_EQ(fli.FLIGetLibVersion(text, sizeof text), 0);
  char** list = nullptr;
  ASSERT_EQ(fli.FLIList(kFliDomainUsbCamera, &list), 0);
  ASSERT_EQ(fli.FLIFreeList(list), 0);
  const flidev_t dev = Open();
  ASSERT_EQ(fli.FLISetCameraMode(dev, 1), 0);
  ASSERT_EQ(fli.FLISetImageArea(dev, 100, 0, 200, 10), 0);
  ASSERT_EQ(fli.FLISetFrameType(dev, kFliFrameDark), 0);
  ASSERT_EQ(fli.FLISetTemperature(dev, -19.75), 0);
  ASSERT_EQ(fli.FLIControlShutter(dev, kFliShutterOpen), 0);
  uint16_t row[8];
  EXPECT_EQ(fli.FLIGrabRow(dev, row, 8), kSimErrNoData) << "failed calls are logged too";
  ASSERT_EQ(fli.FLIClose(dev), 0);

  // A log line holds the numbers and texts passed in, the handle and buffer sizes among them, but
  // no pointers. FLIFreeList takes only a pointer, so its brackets stay empty.
  EXPECT_EQ(lib.CallLog(),
            "FLIGetLibVersion(250)\n"
            "FLIList(258)\n"
            "FLIFreeList()\n"
            "FLIOpen(\"flipro0\",258)\n"
            "FLISetCameraMode(1001,1)\n"
            "FLISetImageArea(1001,100,0,200,10)\n"
            "FLISetFrameType(1001,1)\n"
            "FLISetTemperature(1001,-19.75)\n"
            "FLIControlShutter(1001,1)\n"
            "FLIGrabRow(1001,8)\n"
            "FLIClose(1001)\n");
  EXPECT_EQ(lib.LastCallArgs("FLISetImageArea"), (std::vector<double>{1001, 100, 0, 200, 10}));
  EXPECT_EQ(lib.LastCallArgs("FLISetCameraMode"), (std::vector<double>{1001, 1}));
  EXPECT_EQ(lib.LastCallArgs("FLIFreeList"), std::vector<double>{});
  // A null buffer with room for 0 asks just for the number of arguments, which keeps a call
  // without numbers (0) apart from no call at all (-1).
  EXPECT_EQ(sim.LastCallArgs("FLIFreeList", nullptr, 0), 0) << "called, without numbers";
  EXPECT_EQ(sim.LastCallArgs("FLIExposeFrame", nullptr, 0), -1) << "never called";
  EXPECT_EQ(sim.CallCount("FLIOpen"), 1);
  EXPECT_EQ(sim.CallCount("FLIExposeFrame"), 0);
  EXPECT_EQ(sim.BadHandleCallCount(), 0);

  sim.ClearCallLog();
  EXPECT_EQ(lib.CallLog(), "");
  EXPECT_EQ(sim.CallCount("FLIOpen"), 0);
  EXPECT_EQ(sim.LastCallArgs("FLISetImageArea", nullptr, 0), -1);
}

TEST_F(SimCallLog, LastArgumentsAndTextsRespectTheCallersBuffer) {
  const flidev_t dev = Open();
  ASSERT_EQ(fli.FLISetImageArea(dev, 1, 2, 3, 4), 0);
  double args[3] = {-1, -1, -1};
  // The call had five numbers, the handle and four more. All five are reported though only two
  // fit, so a caller can tell that its array was too small.
  EXPECT_EQ(sim.LastCallArgs("FLISetImageArea", args, 2), 5);
  EXPECT_EQ(args[0], kSimFirstHandle);
  EXPECT_EQ(args[1], 1);
  EXPECT_EQ(args[2], -1) << "beyond max";

  const std::string full = lib.CallLog();
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  // The size of 10 includes the terminator: nine characters go to indexes 0 to 8, the zero to 9,
  // and index 10 keeps its '#'. The result is the full length, not the cut one.
  EXPECT_EQ(sim.CallLog(buffer, 10), full.size());
  EXPECT_EQ(std::string(buffer), full.substr(0, 9));
  EXPECT_EQ(buffer[10], '#');
}

TEST_F(SimCallLog, DelayedCallSleepsWithoutTheLockAndSeesTheCloseUnderIt) {
  const flidev_t dev = Open();
  Expose(dev, 0, 0, 16, 4);
  // Two seconds leave time for the close and the checks after it to run while the grab still
  // sleeps.
  ASSERT_EQ(sim.SetDelay("FLIGrabRow", 2000), 0);
  int32_t grabResult = 1;
  hostkit::JoinableThread readout([&] {
    uint16_t row[16];
    grabResult = fli.FLIGrabRow(dev, row, 16);
  });
  // The close must not start before the grab is under way, or there would be no overlap to count.
  ASSERT_TRUE(WaitFor([&] { return sim.CallsInProgress("FLIGrabRow") == 1; }));

  EXPECT_EQ(fli.FLIClose(dev), 0);
  EXPECT_EQ(sim.CallsInProgress("FLIGrabRow"), 1) << "the close did not wait for the sleeping grab";
  EXPECT_EQ(sim.CloseDuringCallCount(), 1);
  // grabResult belongs to the other thread until the join; reading it earlier would be a data
  // race.
  readout.Join();

  EXPECT_EQ(grabResult, kSimErrBadHandle) << "the grab arrived after the close";
  EXPECT_EQ(lib.BadHandleCallLog(), "FLIGrabRow(1001,16)\n");
  EXPECT_EQ(sim.CallsInProgress("FLIGrabRow"), 0);
}

TEST_F(SimCallLog, DelaysLastAtLeastTheirTime) {
  const flidev_t dev = Open();
  ASSERT_EQ(sim.SetDelay("FLIGetModel", 100), 0);
  char text[250];
  const auto start = steady_clock::now();
  ASSERT_EQ(fli.FLIGetModel(dev, text, sizeof text), 0);
  // Ten milliseconds less than the delay, as room for the rounding of sleeps and clocks.
  EXPECT_GE(steady_clock::now() - start, milliseconds(90));
  EXPECT_EQ(sim.CloseDuringCallCount(), 0);
}

using SimReset = SimFixture;

TEST_F(SimReset, RestoresEveryDefault) {
  const char* devices[] = {"other;x"};
  ASSERT_EQ(sim.SetDevices(devices, 1), 0);
  const char* modes[] = {"x"};
  ASSERT_EQ(sim.SetCameraModes(modes, 1), 0);
  sim.SetModel("changed");
  sim.HoldExposure(1);
  sim.SetCooler(-5.0, 0.0);
  // Without an end, this fault would make the FLIOpen after the first reset fail if it survived.
  ASSERT_EQ(sim.FailFunction("FLIOpen", -1, 0, -1), 0);
  ASSERT_EQ(sim.SetDelay("FLIGetLibVersion", 60000), 0);
  sim.Reset();
  // The reset brought back the default list, which has no device named "other", so the list is set
  // again.
  ASSERT_EQ(sim.SetDevices(devices, 1), 0);
  flidev_t dev = 0;
  ASSERT_EQ(fli.FLIOpen(&dev, const_cast<char*>("other"), kFliDomainUsbCamera), 0);
  ASSERT_EQ(fli.FLIControlShutter(dev, kFliShutterOpen), 0);
  ASSERT_EQ(fli.FLISetTemperature(dev, -30.0), 0);
  Expose(dev, 0, 0, 2, 2);
  char** list = nullptr;
  ASSERT_EQ(fli.FLIList(kFliDomainUsbCamera, &list), 0);

  // The second reset meets a running state: an open device, a shutter, a set point, a frame and a
  // list. It frees the list, so list must not be used or freed after this.
  sim.Reset();
  EXPECT_EQ(sim.OpenDeviceCount(), 0);
  EXPECT_EQ(sim.OutstandingLists(), 0) << "lists still out are freed";
  EXPECT_EQ(sim.FrameNumber(), 0);
  EXPECT_EQ(sim.RowsGrabbed(), 0);
  EXPECT_EQ(sim.ShutterOpen(), 0);
  EXPECT_EQ(sim.SetPoint(), kSimAmbientTemperature);
  EXPECT_EQ(sim.CallCount("FLIOpen"), 0);
  EXPECT_EQ(lib.CallLog(), "");

  const auto start = steady_clock::now();
  char text[250];
  ASSERT_EQ(fli.FLIGetLibVersion(text, sizeof text), 0) << "no fault, no delay";
  // A delay of 60 seconds that outlived the reset would break this limit, while a slow machine
  // stays well below it.
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(30));
  dev = Open();
  EXPECT_EQ(dev, kSimFirstHandle) << "handles count from the start again";
  ASSERT_EQ(fli.FLIGetModel(dev, text, sizeof text), 0);
  EXPECT_STREQ(text, "Ambrel Sim CCD 3072");
  ASSERT_EQ(fli.FLIGetCameraModeString(dev, 1, text, sizeof text), 0);
  EXPECT_STREQ(text, "1.0 MHz");
  EXPECT_EQ(TimeLeft(dev), 0);
  double t = 0;
  ASSERT_EQ(fli.FLIGetTemperature(dev, &t), 0);
  EXPECT_EQ(t, kSimAmbientTemperature);
}

}  // namespace
}  // namespace ambrel
