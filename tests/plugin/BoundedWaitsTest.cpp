// A command that waits for a worker of the camera (a readout thread, an
// exposure timer's worker inside its status query) keeps the host's window
// messages flowing and gives up after 10 s: it then answers "FAILED" with
// what still runs, and the vendor library, the camera and the worker's
// timer stay as they were until the worker has really ended, when the same
// command succeeds. The camera stand-in blocks the worker with a delay
// longer than the limit.
#include "support/HostMessages.h"
#include "support/PluginFixture.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace ambrel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The plug-in's limit of one wait for a worker.
constexpr auto kWaitLimit = 10s;
// A vendor call held that much longer than the limit.
constexpr auto kBlockedCall = kWaitLimit + 1500ms;
// A frame of 64 x 30 pixels: with 100 ms a row the readout takes 3 s.
constexpr int32_t kRows = 30;

// An exposure of the 64 x kRows pixels at the sensor's corner.
std::vector<std::u16string> Exposure(int32_t milliseconds) {
  const std::string time = std::to_string(milliseconds);
  const std::string rows = std::to_string(kRows);
  return ExposureRequest({u"Exposure=" + std::u16string(time.begin(), time.end()), u"X2=64",
                          u"Y2=" + std::u16string(rows.begin(), rows.end())});
}

const std::vector<std::u16string> kCCD1 = {u"CCD#=1"};

class BoundedWaits : public PluginTest {
protected:
  void SetUp() override {
    PluginTest::SetUp();
    OpenCamera();
    Ok(u"GetCCD_infos", kCCD1);
    pixels_.assign(64 * kRows, 0);
  }

  // An exposure polled to its end and collected, ready to be read out.
  void ExposeAndCollect() {
    ASSERT_EQ(Ok(u"InitExposure", Exposure(0)).Line(1), u"SUCCES");
    ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
    ASSERT_EQ(Status(), u"Idle");
  }

  Answer StartReadout() {
    const std::string digits = std::to_string(reinterpret_cast<uintptr_t>(pixels_.data()));
    return Ok(u"StartReadoutCCD", {u"CCD#=1", u"ImageAddress=" + std::u16string(digits.begin(), digits.end())});
  }

  // Until a call of `function` is inside the camera library (or, with
  // `inside` false, none is any more).
  bool WaitForCall(const char* function, bool inside = true) {
    const auto deadline = Clock::now() + 20s;
    while (Clock::now() < deadline) {
      if ((Sim().Sim().CallsInProgress(function) > 0) == inside) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // A host message that, once dispatched, notes whether `function` was
  // inside the camera library then and polls the status re-entrantly.
  void PostProbe(const char* function) {
    messages_.Post([this, function] {
      callsAtDispatch_ = Sim().Sim().CallsInProgress(function);
      nested_ = Host().Run(u"CCDStatus", kCCD1);
    });
  }

  // Runs a command and measures how long it took.
  Answer Timed(const std::u16string& name, const std::vector<std::u16string>& parameters = {}) {
    const Clock::time_point start = Clock::now();
    Answer answer = Ok(name, parameters);
    elapsed_ = Clock::now() - start;
    return answer;
  }

  // The plug-in's own load of the camera library, with the test's let go
  // for a moment.
  bool PluginHoldsVendorLibrary() {
    ReleaseSimLibrary();
    const bool loaded = VendorLibraryLoaded();
    HoldSimLibrary();
    return loaded;
  }

  std::vector<uint16_t> pixels_;
  HostMessages messages_;
  int32_t callsAtDispatch_ = -1;
  Answer nested_;
  Clock::duration elapsed_{};
};

TEST_F(BoundedWaits, CloseDuringABlockedRowGivesUpAndLeavesTheDriverOpen) {
  ExposeAndCollect();
  Sim().Sim().SetDelay("FLIGrabRow", static_cast<int32_t>(std::chrono::milliseconds(kBlockedCall).count()));
  ASSERT_EQ(StartReadout().Line(1), u"SUCCES");
  ASSERT_TRUE(WaitForCall("FLIGrabRow"));
  PostProbe("FLIGrabRow");

  const Answer close = Timed(u"CLOSE_Driver");
  EXPECT_EQ(close.Read(),
            Lines({u"FAILED", u"FAILED -> readout still running, driver not closed !", u"0"}));
  EXPECT_GE(elapsed_, kWaitLimit - 50ms);
  // It gave up with the row still inside the camera library.
  EXPECT_EQ(Sim().Sim().CallsInProgress("FLIGrabRow"), 1);
  // The host's message was dispatched during the wait; its nested poll saw
  // the readout running.
  EXPECT_EQ(messages_.Dispatched(), 1);
  EXPECT_EQ(callsAtDispatch_, 1);
  EXPECT_EQ(nested_.Line(2), u"READOUT_in_PROGRESS");
  // Nothing was closed or released under the readout.
  EXPECT_EQ(Sim().Sim().CallCount("FLIClose"), 0);
  EXPECT_EQ(Sim().Sim().OpenDeviceCount(), 1);
  EXPECT_TRUE(PluginHoldsVendorLibrary());

  // The camera lets the row go; the readout runs to its end.
  Sim().Sim().SetDelay("FLIGrabRow", 0);
  ASSERT_TRUE(PollUntil(u"READOUT_COMPLETED"));
  EXPECT_EQ(Sim().Sim().CallCount("FLIGrabRow"), kRows);

  EXPECT_EQ(Timed(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));
  EXPECT_LT(elapsed_, 1s);
  EXPECT_EQ(Sim().Sim().CallCount("FLIClose"), 1);
  EXPECT_EQ(Sim().Sim().OpenDeviceCount(), 0);
  EXPECT_EQ(Sim().Sim().BadHandleCallCount(), 0);
  EXPECT_EQ(Sim().Sim().CloseDuringCallCount(), 0);
  ReleaseSimLibrary();
  EXPECT_FALSE(VendorLibraryLoaded());
}

TEST_F(BoundedWaits, AbortDuringABlockedStatusQueryGivesUpAndKeepsTheExposure) {
  Sim().Sim().SetDelay("FLIGetExposureStatus",
                       static_cast<int32_t>(std::chrono::milliseconds(kBlockedCall).count()));
  ASSERT_EQ(Ok(u"InitExposure", Exposure(60000)).Line(1), u"SUCCES");
  ASSERT_TRUE(WaitForCall("FLIGetExposureStatus"));
  PostProbe("FLIGetExposureStatus");

  const Answer abort = Timed(u"AbortExposure", kCCD1);
  EXPECT_EQ(abort.Read(), Lines({u"FAILED", u"FAILED -> exposure timer still running !"}));
  EXPECT_GE(elapsed_, kWaitLimit - 50ms);
  EXPECT_EQ(Sim().Sim().CallsInProgress("FLIGetExposureStatus"), 1);
  EXPECT_EQ(messages_.Dispatched(), 1);
  EXPECT_EQ(callsAtDispatch_, 1);
  EXPECT_EQ(nested_.Line(2), u"EXPOSURE_PENDING");
  // Nothing was cancelled, closed or released.
  EXPECT_EQ(Sim().Sim().CallCount("FLICancelExposure"), 0);
  EXPECT_EQ(Sim().Sim().OpenDeviceCount(), 1);
  EXPECT_TRUE(PluginHoldsVendorLibrary());
  EXPECT_EQ(Status(), u"EXPOSURE_PENDING");

  // The camera answers at last; the stopped timer asks nothing more.
  Sim().Sim().SetDelay("FLIGetExposureStatus", 0);
  ASSERT_TRUE(WaitForCall("FLIGetExposureStatus", false));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Sim().Sim().CallCount("FLIGetExposureStatus"), 1);

  // The abort now finishes the job: one tick was handled.
  EXPECT_EQ(Timed(u"AbortExposure", kCCD1).Read(), Lines({u"SUCCES", u"TimeDone = 100"}));
  EXPECT_LT(elapsed_, 1s);
  EXPECT_EQ(Sim().Sim().CallCount("FLICancelExposure"), 1);
  EXPECT_EQ(Status(), u"EXPOSURE_COMPLETED");
  EXPECT_EQ(Ok(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));
  EXPECT_EQ(Sim().Sim().OpenDeviceCount(), 0);
  EXPECT_EQ(Sim().Sim().BadHandleCallCount(), 0);
  EXPECT_EQ(Sim().Sim().CloseDuringCallCount(), 0);
}

// A new exposure supersedes a running readout, whose row is held in the
// camera library past the limit: "InitExposure" gives up, starts nothing and
// withdraws its stop, and the readout goes on to its last row.
TEST_F(BoundedWaits, InitExposureDuringABlockedRowGivesUpAndStartsNothing) {
  ExposeAndCollect();
  Sim().Sim().SetDelay("FLIGrabRow", static_cast<int32_t>(std::chrono::milliseconds(kBlockedCall).count()));
  ASSERT_EQ(StartReadout().Line(1), u"SUCCES");
  ASSERT_TRUE(WaitForCall("FLIGrabRow"));
  PostProbe("FLIGrabRow");
  const int32_t exposureTimes = Sim().Sim().CallCount("FLISetExposureTime");

  const Answer init = Timed(u"InitExposure", Exposure(0));
  EXPECT_EQ(init.lineCount, 1);
  EXPECT_EQ(init.Line(1), u"FAILED");
  EXPECT_EQ(init.Line(2), u"FAILED -> readout still running, exposure not started !");
  EXPECT_FALSE(init.raised);
  EXPECT_GE(elapsed_, kWaitLimit - 50ms);
  EXPECT_EQ(messages_.Dispatched(), 1);
  EXPECT_EQ(callsAtDispatch_, 1);
  EXPECT_EQ(nested_.Line(2), u"READOUT_in_PROGRESS");
  // Nothing of the new exposure reached the camera.
  EXPECT_EQ(Sim().Sim().CallCount("FLISetExposureTime"), exposureTimes);
  EXPECT_EQ(Sim().Sim().CallCount("FLIExposeFrame"), 1);

  // The row comes back; the command that gave up took its stop back, and
  // the readout reads the rest of its frame.
  Sim().Sim().SetDelay("FLIGrabRow", 0);
  ASSERT_TRUE(PollUntil(u"READOUT_COMPLETED"));
  EXPECT_EQ(Sim().Sim().CallCount("FLIGrabRow"), kRows);
  EXPECT_EQ(Timed(u"InitExposure", Exposure(0)).Line(1), u"SUCCES");
  EXPECT_LT(elapsed_, 1s);
  ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
  EXPECT_EQ(Ok(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));
  EXPECT_EQ(Sim().Sim().CloseDuringCallCount(), 0);
}

// A readout shorter than the limit: the close waits for its end, with the
// host's messages dispatched meanwhile, and then closes.
TEST_F(BoundedWaits, CloseDuringAReadoutDispatchesMessagesUntilItsEnd) {
  ExposeAndCollect();
  Sim().Sim().SetDelay("FLIGrabRow", 100);
  ASSERT_EQ(StartReadout().Line(1), u"SUCCES");
  ASSERT_TRUE(WaitForCall("FLIGrabRow"));
  PostProbe("FLIGrabRow");

  EXPECT_EQ(Timed(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));
  EXPECT_EQ(messages_.Dispatched(), 1);
  EXPECT_EQ(callsAtDispatch_, 1);
  EXPECT_EQ(nested_.Line(2), u"READOUT_in_PROGRESS");
  EXPECT_EQ(nested_.lineCount, 3);
  // Every row was read before the camera was closed.
  EXPECT_EQ(Sim().Sim().CallCount("FLIGrabRow"), kRows);
  EXPECT_EQ(Sim().Sim().OpenDeviceCount(), 0);
  EXPECT_EQ(Sim().Sim().CloseDuringCallCount(), 0);
  EXPECT_EQ(Status(), u"READOUT_COMPLETED");
}

}  // namespace
}  // namespace ambrel::test
