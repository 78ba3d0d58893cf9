// Exposures from start to end as the host polls them: "InitExposure", the
// timer's polling of the camera, "AbortExposure" and the collection by
// "CCDStatus".
#include "support/PluginFixture.h"
#include "platform/TextConversion.h"

#include <chrono>
#include <thread>

namespace ambrel::test {
namespace {

using namespace std::chrono_literals;

class Exposures : public PluginTest {
protected:
  void SetUp() override {
    PluginTest::SetUp();
    OpenCamera();
    Ok(u"GetCCD_infos", {u"CCD#=1"});
  }


  // Waits until the camera has been asked for the time left `more` more
  // times: the timer is ticking.
  bool TicksSeen(int more) {
    const int32_t target = Sim().Sim().CallCount("FLIGetExposureStatus") + more;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Sim().Sim().CallCount("FLIGetExposureStatus") >= target) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // No tick for well over one period: no timer is running.
  bool NoTimerRuns() {
    const int32_t before = Sim().Sim().CallCount("FLIGetExposureStatus");
    std::this_thread::sleep_for(400ms);
    return Sim().Sim().CallCount("FLIGetExposureStatus") == before;
  }
};

TEST_F(Exposures, RunFromPendingToCompletedToIdle) {
  EXPECT_EQ(Status(), u"");  // never exposed
  Sim().Sim().HoldExposure(1);
  const Answer start = Ok(u"InitExposure", ExposureRequest());
  EXPECT_EQ(start.lineCount, 1);
  EXPECT_EQ(start.Line(1), u"SUCCES");
  EXPECT_EQ(Status(), u"EXPOSURE_PENDING");
  ASSERT_TRUE(TicksSeen(3));
  const Answer pending = Ok(u"CCDStatus", {u"CCD#=1"});
  EXPECT_EQ(pending.Read(), Lines({u"SUCCES", u"EXPOSURE_PENDING"}));

  Sim().Sim().HoldExposure(0);
  ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
  // The poll that reported the completion stopped the timer.
  EXPECT_TRUE(NoTimerRuns());
  EXPECT_EQ(Status(), u"Idle");
  EXPECT_EQ(Status(), u"Idle");
  // The other record was never touched.
  EXPECT_EQ(Status(2), u"");
}

TEST_F(Exposures, SendTheRequestToTheCamera) {
  Ok(u"InitExposure", ExposureRequest({u"Exposure=0", u"ShutterOpen=0", u"BinningX=2", u"BinningY=4"}));
  EXPECT_EQ(Sim().LastCallArgs("FLISetExposureTime").back(), 0);
  EXPECT_EQ(Sim().LastCallArgs("FLISetFrameType").back(), 1);  // dark
  EXPECT_EQ(Sim().LastCallArgs("FLISetHBin").back(), 2);
  EXPECT_EQ(Sim().LastCallArgs("FLISetVBin").back(), 4);
  EXPECT_EQ(Sim().LastCallArgs("FLISetNFlushes").back(), 2);
  EXPECT_EQ(Sim().Sim().CallCount("FLIExposeFrame"), 1);
  ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
  Ok(u"InitExposure", ExposureRequest({u"ShutterOpen=1"}));
  EXPECT_EQ(Sim().LastCallArgs("FLISetFrameType").back(), 0);  // normal
  ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
}

struct WindowCase {
  int32_t x1, x2, y1, y2, bx, by;
  std::vector<double> area;  // ulx, uly, lrx, lry as the camera receives them
};

TEST_F(Exposures, WindowIsSentZeroBasedWithItsBinnedSize) {
  const WindowCase cases[] = {
      {101, 300, 1, 10, 2, 1, {100, 0, 200, 10}},     // 200 columns in twos
      {1, 10, 1, 10, 3, 3, {0, 0, 4, 4}},             // binning that does not divide
      {1, 3100, 1, 2070, 1, 1, {0, 0, 3100, 2070}},   // the whole array
      {10, 5, 20, 20, 1, 1, {9, 19, 5, 20}},          // X1 > X2 is not refused
      {1, 2, 1, 2, 4, 4, {0, 0, 1, 1}},               // narrower than the binning
  };
  for (const WindowCase& c : cases) {
    Ok(u"InitExposure",
       ExposureRequest({u"X1=" + IntToStr(c.x1), u"X2=" + IntToStr(c.x2), u"Y1=" + IntToStr(c.y1),
                 u"Y2=" + IntToStr(c.y2), u"BinningX=" + IntToStr(c.bx),
                 u"BinningY=" + IntToStr(c.by)}));
    std::vector<double> args = Sim().LastCallArgs("FLISetImageArea");
    ASSERT_EQ(args.size(), 5u);
    args.erase(args.begin());  // the device handle
    EXPECT_EQ(args, c.area) << c.x1 << ".." << c.x2 << " / " << c.bx;
  }
  ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
}

TEST_F(Exposures, ParametersAreReadInOrderAndWhatWasDoneStaysDone) {
  // A bad "ShutterOpen" comes after the time, binning, window and flushes.
  const Answer answer = Host().Run(u"InitExposure", ExposureRequest({u"ShutterOpen=2"}));
  EXPECT_TRUE(answer.raised);
  EXPECT_EQ(Utf8(answer.RaisedMessage()),
            "DLL Error : Keyword \"ShutterOpen\", value out of range : 2 not in Min=0.0  Max=1.0");
  EXPECT_EQ(answer.lineCount, 1);
  EXPECT_EQ(answer.Line(1), u"FAILED");
  EXPECT_EQ(Sim().Sim().CallCount("FLISetNFlushes"), 1);
  EXPECT_EQ(Sim().Sim().CallCount("FLIExposeFrame"), 0);
  EXPECT_EQ(Status(), u"");

  // Each bound comes from the mode.
  const std::pair<const char16_t*, const char*> bounds[] = {
      {u"BinningX=3073", "value out of range : 3073 not in Min=1.0  Max=3072.0"},
      {u"BinningY=2049", "value out of range : 2049 not in Min=1.0  Max=2048.0"},
      {u"X2=3101", "value out of range : 3101 not in Min=1.0  Max=3100.0"},
      {u"Y1=0", "value out of range : 0 not in Min=1.0  Max=2070.0"},
      {u"Exposure=3600001", "value out of range : 3600001 not in Min=0.0  Max=3600000.0"},
      {u"ClockMode=2", "value out of range : 2 not in Min=1.0  Max=1.0"},
  };
  for (const auto& [line, message] : bounds) {
    const Answer bad = Host().Run(u"InitExposure", ExposureRequest({line}));
    EXPECT_TRUE(bad.raised);
    EXPECT_NE(Utf8(bad.RaisedMessage()).find(message), std::string::npos) << Utf8(bad.RaisedMessage());
  }
  // Camera 2 has no readout mode until it is described.
  EXPECT_TRUE(Host().Run(u"InitExposure", ExposureRequest({u"CCD#=2"})).raised);
}

TEST_F(Exposures, AVendorFailureStartsNoTimer) {
  Sim().Sim().FailFunction("FLIExposeFrame", -5, 0, 1);
  EXPECT_EQ(Ok(u"InitExposure", ExposureRequest()).Read(), Lines({u"FAILED"}));
  EXPECT_EQ(Ok(u"InitExposure", ExposureRequest()).Line(1), u"SUCCES");
  ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
}

TEST_F(Exposures, AbortCancelsAndReportsTheTimeDone) {
  Sim().Sim().HoldExposure(1);
  Ok(u"InitExposure", ExposureRequest({u"Exposure=60000"}));
  ASSERT_TRUE(TicksSeen(2));
  const Answer abort = Ok(u"AbortExposure", {u"CCD#=1"});
  EXPECT_EQ(abort.lineCount, 2);
  EXPECT_EQ(abort.Line(1), u"SUCCES");
  const std::u16string done = abort.Line(2);
  ASSERT_EQ(done.rfind(u"TimeDone = ", 0), 0u) << Utf8(done);
  const int ms = std::stoi(Utf8(done.substr(11)));
  // 100 ms for each tick handled, and at least the two seen.
  EXPECT_EQ(ms % 100, 0);
  EXPECT_GE(ms, 200);
  EXPECT_EQ(Sim().Sim().CallCount("FLICancelExposure"), 1);
  EXPECT_TRUE(NoTimerRuns());

  // Collected like a completed exposure, then Idle; nothing is pending now.
  EXPECT_EQ(Status(), u"EXPOSURE_COMPLETED");
  EXPECT_EQ(Status(), u"Idle");
  EXPECT_EQ(Ok(u"AbortExposure", {u"CCD#=1"}).Read(),
            Lines({u"FAILED", u"FAILED no exposures pending"}));
}

TEST_F(Exposures, TimeDoneCountsTheTicksHandled) {
  Sim().Sim().HoldExposure(1);
  // Aborted at once, before or after the first tick: each tick handled asks
  // the camera once, and stopping the timer waits for a tick in progress.
  Ok(u"InitExposure", ExposureRequest({u"Exposure=60000"}));
  const Answer abort = Ok(u"AbortExposure", {u"CCD#=1"});
  const int ms = std::stoi(Utf8(abort.Line(2).substr(11)));
  EXPECT_EQ(ms, 100 * Sim().Sim().CallCount("FLIGetExposureStatus"));
}

TEST_F(Exposures, AbortIsRefusedWhenNothingIsPending) {
  EXPECT_EQ(Ok(u"AbortExposure", {u"CCD#=2"}).Read(),
            Lines({u"FAILED", u"FAILED no exposures pending"}));
  // Completed but not yet collected: the first tick found no time left.
  Ok(u"InitExposure", ExposureRequest({u"Exposure=0"}));
  ASSERT_TRUE(TicksSeen(1));
  EXPECT_EQ(Ok(u"AbortExposure", {u"CCD#=1"}).Read(),
            Lines({u"FAILED", u"FAILED no exposures pending"}));
  EXPECT_EQ(Sim().Sim().CallCount("FLICancelExposure"), 0);
  EXPECT_EQ(Status(), u"EXPOSURE_COMPLETED");
  // Idle: refused too.
  EXPECT_EQ(Ok(u"AbortExposure", {u"CCD#=1"}).Line(2), u"FAILED no exposures pending");
}

TEST_F(Exposures, AFailedCancelKeepsTheExposurePendingWithItsTimerStopped) {
  Sim().Sim().HoldExposure(1);
  Ok(u"InitExposure", ExposureRequest({u"Exposure=60000"}));
  Sim().Sim().FailFunction("FLICancelExposure", -5, 0, 1);
  EXPECT_EQ(Ok(u"AbortExposure", {u"CCD#=1"}).Read(),
            Lines({u"FAILED", u"FAILED Call to FLICancelExposure has failed !"}));
  EXPECT_TRUE(NoTimerRuns());
  EXPECT_EQ(Status(), u"EXPOSURE_PENDING");
  // A second try succeeds and releases the stopped timer.
  EXPECT_EQ(Ok(u"AbortExposure", {u"CCD#=1"}).Line(1), u"SUCCES");
  EXPECT_EQ(Status(), u"EXPOSURE_COMPLETED");
}

// A camera whose status query keeps failing is still taken for exposing
// until the requested time and the margin of 5 s have passed; one whose
// library lacks the query ends the exposure at the first tick.
TEST_F(Exposures, ACameraThatCannotTellTheTimeLeftEndsTheExposure) {
  Sim().Sim().HoldExposure(1);
  Sim().Sim().FailFunction("FLIGetExposureStatus", -5, 0, -1);
  const auto started = std::chrono::steady_clock::now();
  Ok(u"InitExposure", ExposureRequest({u"Exposure=0"}));
  while (Sim().Sim().CallCount("FLIGetExposureStatus") < 3) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(Ok(u"CCDStatus", {u"CCD#=1"}).Line(2), u"EXPOSURE_PENDING");
  EXPECT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5000));

  UseVariant("no_FLIGetExposureStatus");
  OpenCamera();
  Ok(u"GetCCD_infos", {u"CCD#=1"});
  Ok(u"InitExposure", ExposureRequest({u"Exposure=60000"}));
  EXPECT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
}

TEST_F(Exposures, ANewExposureReleasesTheTimerOfTheLastOne) {
  Sim().Sim().HoldExposure(1);
  Ok(u"InitExposure", ExposureRequest());
  Ok(u"InitExposure", ExposureRequest());
  Sim().Sim().HoldExposure(0);
  ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
  // Had the first timer been left running, the camera would still be asked.
  EXPECT_TRUE(NoTimerRuns());
}

TEST_F(Exposures, CloseStopsRunningTimers) {
  Sim().Sim().HoldExposure(1);
  Ok(u"InitExposure", ExposureRequest({u"Exposure=60000"}));
  Ok(u"GetCCD_infos", {u"CCD#=2"});
  Ok(u"InitExposure", ExposureRequest({u"CCD#=2", u"Exposure=60000"}));
  ASSERT_TRUE(TicksSeen(2));
  EXPECT_EQ(Ok(u"CLOSE_Driver").Line(1), u"SUCCES");
  EXPECT_TRUE(NoTimerRuns());
  EXPECT_EQ(Sim().Sim().BadHandleCallCount(), 0) << Sim().BadHandleCallLog();
  // The close ends both exposures: nothing polls them any more.
  EXPECT_EQ(Status(1), u"EXPOSURE_COMPLETED");
  EXPECT_EQ(Status(2), u"EXPOSURE_COMPLETED");
}

TEST_F(Exposures, StatusOfAnUnknownCameraIsAParameterError) {
  const Answer answer = Host().Run(u"CCDStatus", {u"CCD#=3"});
  EXPECT_TRUE(answer.raised);
  EXPECT_EQ(answer.lineCount, 2);
  EXPECT_EQ(answer.Line(1), u"FAILED");
  EXPECT_EQ(answer.Line(2), u"FAILED Command not implemented");
}

}  // namespace
}  // namespace ambrel::test
