// A GUI host whose timer or button calls the plug-in again from a message
// that the plug-in itself dispatches while it waits for the exposure timer's
// worker. Such a nested call never waits, deadlocks or changes what the
// command in progress is changing: "CCDStatus" reports the status as it
// stands, every other command answers "FAILED" with
// "FAILED -> command <name> still in progress !".
#include "support/HostMessages.h"
#include "support/PluginFixture.h"
#include "support/PluginThreads.h"

#include <chrono>
#include <thread>

namespace ambrel::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::u16string> SmallExposure(const char16_t* milliseconds) {
  return ExposureRequest({std::u16string(u"Exposure=") + milliseconds, u"X2=64", u"Y2=64"});
}

class NestedCalls : public PluginTest {
protected:
  void SetUp() override {
    PluginTest::SetUp();
    OpenCamera();
    Ok(u"GetCCD_infos", {u"CCD#=1"});
  }

  // Every tick of the exposure timer then spends this long in the camera,
  // so a command that stops the timer waits, dispatching messages.
  void SlowTicks() { Sim().Sim().SetDelay("FLIGetExposureStatus", 700); }

  // Posts a handler that runs `command` re-entrantly and keeps its answer.
  void PostNested(std::u16string name, std::vector<std::u16string> parameters) {
    messages_.Post([this, name = std::move(name), parameters = std::move(parameters)] {
      nested_.push_back(Host().Run(name, parameters));
    });
  }

  // Until the timer's worker sits in a tick.
  bool TickInProgress() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Sim().Sim().CallsInProgress("FLIGetExposureStatus") > 0) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // No timer runs any more: no worker thread of the plug-in is left, and no
  // call of the camera's exposure status comes for well over a period and a
  // tick.
  bool NoTimerRuns() {
    const int32_t before = Sim().Sim().CallCount("FLIGetExposureStatus");
    const bool noWorker = PluginThreadsDownTo(0);
    std::this_thread::sleep_for(1200ms);
    return noWorker && Sim().Sim().CallCount("FLIGetExposureStatus") == before;
  }

  HostMessages messages_;
  std::vector<Answer> nested_;
};

const std::vector<std::u16string> kStatus1 = {u"CCD#=1"};

TEST_F(NestedCalls, AbortExposureInsideAbortExposureIsRefused) {
  SlowTicks();
  Ok(u"InitExposure", SmallExposure(u"60000"));
  ASSERT_TRUE(TickInProgress());
  PostNested(u"AbortExposure", kStatus1);
  PostNested(u"CCDStatus", kStatus1);
  const Answer outer = Ok(u"AbortExposure", kStatus1);
  ASSERT_EQ(messages_.Dispatched(), 2);
  EXPECT_EQ(nested_[0].Read(),
            Lines({u"FAILED", u"FAILED -> command AbortExposure still in progress !", u"0"}));
  EXPECT_FALSE(nested_[0].raised);
  // The nested poll sees the exposure as it stands, still pending.
  EXPECT_EQ(nested_[1].Read(), Lines({u"SUCCES", u"EXPOSURE_PENDING"}));
  EXPECT_EQ(outer.Line(1), u"SUCCES");
  EXPECT_TRUE(NoTimerRuns());
  Ok(u"CLOSE_Driver");
}

TEST_F(NestedCalls, CloseInsideAWaitingCommandIsRefused) {
  SlowTicks();
  Ok(u"InitExposure", SmallExposure(u"60000"));
  ASSERT_TRUE(TickInProgress());
  // "AbortExposure" waits for the tick in the camera; a close then would
  // free the library under it.
  PostNested(u"CLOSE_Driver", {});
  const Answer outer = Ok(u"AbortExposure", kStatus1);
  ASSERT_EQ(messages_.Dispatched(), 1);
  EXPECT_EQ(nested_[0].Read(),
            Lines({u"FAILED", u"FAILED -> command AbortExposure still in progress !", u"0"}));
  EXPECT_EQ(outer.Line(1), u"SUCCES");
  // The camera is still open and the library loaded.
  EXPECT_EQ(Sim().Sim().OpenDeviceCount(), 1);
  EXPECT_EQ(Ok(u"CLOSE_Driver").Line(1), u"SUCCES");
  EXPECT_EQ(Sim().Sim().BadHandleCallCount(), 0);
}

// The collecting "CCDStatus" stops a timer whose exposure has completed:
// such a timer no longer asks the camera, so the collection never waits for
// a tick in a vendor call and never dispatches a message.
TEST_F(NestedCalls, TheCollectingStatusNeverWaitsForTheCamera) {
  SlowTicks();
  Ok(u"InitExposure", SmallExposure(u"50"));
  // The first tick's query completes the exposure.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((Sim().Sim().CallCount("FLIGetExposureStatus") < 1 ||
          Sim().Sim().CallsInProgress("FLIGetExposureStatus") > 0) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  const int32_t queries = Sim().Sim().CallCount("FLIGetExposureStatus");
  ASSERT_EQ(queries, 1);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(Sim().Sim().CallCount("FLIGetExposureStatus"), queries) << "ticks after completion";
  EXPECT_EQ(Ok(u"CCDStatus", kStatus1).Read(), Lines({u"SUCCES", u"EXPOSURE_COMPLETED"}));
  EXPECT_EQ(messages_.Dispatched(), 0);
  EXPECT_EQ(Ok(u"CCDStatus", kStatus1).Line(2), u"Idle");
  EXPECT_TRUE(NoTimerRuns());
  Ok(u"CLOSE_Driver");
}

TEST_F(NestedCalls, InitExposureInsideInitExposureLosesNoTimer) {
  SlowTicks();
  Ok(u"InitExposure", SmallExposure(u"60000"));
  ASSERT_TRUE(TickInProgress());
  // The second exposure stops the first one's timer, waiting for its tick.
  PostNested(u"InitExposure", SmallExposure(u"60000"));
  const Answer outer = Ok(u"InitExposure", SmallExposure(u"60000"));
  ASSERT_EQ(messages_.Dispatched(), 1);
  EXPECT_EQ(nested_[0].Read(),
            Lines({u"FAILED", u"FAILED -> command InitExposure still in progress !", u"0"}));
  EXPECT_EQ(outer.Line(1), u"SUCCES");
  // One timer runs, the outer one's, and closing stops it.
  Ok(u"CLOSE_Driver");
  EXPECT_TRUE(NoTimerRuns());
  EXPECT_EQ(Sim().Sim().BadHandleCallCount(), 0);
}

}  // namespace
}  // namespace ambrel::test
