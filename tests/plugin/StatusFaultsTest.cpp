// The exposure and readout status as the host follows it when things go
// wrong: a transient failure of the status query, a readout started before
// the exposure was collected, a close during an exposure, a failed second
// open, the time reported by an abort after a failed start, the abort flag
// of a later exposure, and an open with no camera listed.
#include "support/PluginFixture.h"
#include "platform/TextConversion.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace ambrel::test {
namespace {

using namespace std::chrono_literals;

// A small window at the sensor's corner: 16 x 4 pixels.
constexpr int32_t kWidth = 16;
constexpr int32_t kHeight = 4;

// A small window of the exposures here: 16 x 4 pixels, no exposure time.
std::vector<std::u16string> Exposure(std::vector<std::u16string> overrides = {}) {
  std::vector<std::u16string> small = {u"Exposure=0", u"X2=16", u"Y2=4"};
  small.insert(small.end(), overrides.begin(), overrides.end());
  return ExposureRequest(std::move(small));
}

class StatusFaults : public PluginTest {
protected:
  void SetUp() override {
    PluginTest::SetUp();
    OpenCamera();
    Ok(u"GetCCD_infos", {u"CCD#=1"});
  }

  void WaitForStatusCalls(int32_t calls) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (Sim().Sim().CallCount("FLIGetExposureStatus") < calls &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    ASSERT_GE(Sim().Sim().CallCount("FLIGetExposureStatus"), calls);
  }

  std::u16string BufferAddress() {
    const std::string digits = std::to_string(reinterpret_cast<uintptr_t>(pixels_.data()));
    return u"ImageAddress=" + std::u16string(digits.begin(), digits.end());
  }

  std::vector<uint16_t> pixels_ = std::vector<uint16_t>(kWidth * kHeight, 0xA5A5);
};

// One failed status query, while a poll of the host lands on the next tick:
// the exposure stays pending, keeps being polled and completes when the
// camera says so.
TEST_F(StatusFaults, AFailedStatusQueryLeavesTheExposurePending) {
  Sim().Sim().HoldExposure(1);
  Sim().Sim().FailFunction("FLIGetExposureStatus", -5, 0, 1);
  Sim().Sim().SetDelay("FLIGetExposureStatus", 60);
  Ok(u"InitExposure", Exposure());
  for (int poll = 0; poll < 20; ++poll) {
    EXPECT_EQ(Status(), u"EXPOSURE_PENDING") << "poll " << poll;
    std::this_thread::sleep_for(15ms);
  }
  const int32_t calls = Sim().Sim().CallCount("FLIGetExposureStatus");
  WaitForStatusCalls(calls + 2);
  EXPECT_EQ(Status(), u"EXPOSURE_PENDING");
  Sim().Sim().HoldExposure(0);
  EXPECT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
  EXPECT_EQ(Status(), u"Idle");
}

// Once a readout runs, the exposure's ticks no longer move the status, and
// its end is there for the host to see.
TEST_F(StatusFaults, AReadoutStartedBeforeTheExposureWasCollectedIsSeenToItsEnd) {
  Sim().Sim().SetDelay("FLIGrabRow", 80);
  Ok(u"InitExposure", Exposure());
  WaitForStatusCalls(1);  // the camera has reported the exposure done
  std::this_thread::sleep_for(250ms);  // and ticks have come since
  ASSERT_EQ(Ok(u"StartReadoutCCD", {u"CCD#=1", BufferAddress()}).Line(1), u"SUCCES");
  std::vector<std::u16string> seen;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    seen.push_back(Status());
    if (seen.back() != u"READOUT_in_PROGRESS") break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back(), u"READOUT_COMPLETED");
  for (size_t k = 0; k + 1 < seen.size(); ++k) EXPECT_EQ(seen[k], u"READOUT_in_PROGRESS") << k;
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(Status(), u"READOUT_COMPLETED");
  EXPECT_EQ(pixels_[0], Sim().Sim().PatternPixel(1, 0, 0));
}

// Closing ends the exposure; an abort afterwards finds nothing pending (and
// asks the camera nothing), and the host then collects the end as usual.
TEST_F(StatusFaults, CloseDuringAnExposureEndsIt) {
  Sim().Sim().HoldExposure(1);
  Ok(u"InitExposure", Exposure({u"Exposure=60000"}));
  WaitForStatusCalls(1);
  EXPECT_EQ(Ok(u"CLOSE_Driver").Line(1), u"SUCCES");
  const Answer abort = Ok(u"AbortExposure", {u"CCD#=1"});
  EXPECT_EQ(abort.Read(), Lines({u"FAILED", u"FAILED no exposures pending"}));
  EXPECT_EQ(Sim().Sim().CallCount("FLICancelExposure"), 0);
  EXPECT_EQ(Status(), u"EXPOSURE_COMPLETED");
  EXPECT_EQ(Status(), u"Idle");
  EXPECT_EQ(Ok(u"AbortExposure", {u"CCD#=1"}).Line(2), u"FAILED no exposures pending");
}

// A failed second open leaves the first camera open, and the close closes
// it and releases the library.
TEST_F(StatusFaults, AFailedSecondOpenKeepsTheOpenCamera) {
  Sim().Sim().FailFunction("FLIOpen", kSimErrNoDevice, 0, 1);
  const Answer open = Ok(u"OPEN_Driver", {u"ParamSetup1=FALSE"});
  EXPECT_EQ(open.Read(),
            Lines({u"FAILED", u"FAILED Call to FLIOpen has failed (Camera is not likely connected) !", u"0"}));
  EXPECT_EQ(Ok(u"GetCCD_tempe", {u"CCD#=1"}).Line(1), u"SUCCES");
  EXPECT_EQ(Ok(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));
  EXPECT_EQ(Sim().LastCallArgs("FLIClose"), std::vector<double>{kSimFirstHandle});
  EXPECT_EQ(Sim().Sim().OpenDeviceCount(), 0);
  EXPECT_EQ(Sim().Sim().BadHandleCallCount(), 0) << Sim().BadHandleCallLog();
  // The library is released: opening needs a new listing.
  EXPECT_EQ(Ok(u"OPEN_Driver", {u"ParamSetup1=FALSE"}).Line(1), u"FAILED");
}

// An "InitExposure" that fails after storing its time leaves the running
// exposure's own count: "TimeDone" is 100 ms for each tick of that
// exposure, past its requested time too when the camera held it longer.
TEST_F(StatusFaults, TimeDoneKeepsToTheRunningExposuresRequest) {
  const struct {
    const char* label;
    const char16_t* running;
    const char16_t* failing;
    int32_t requested;
    std::chrono::milliseconds wait;
    bool pastItsTime;
  } cases[] = {
      {"a shorter request fails", u"Exposure=10000", u"Exposure=1000", 10000, 350ms, false},
      {"a longer request fails after the time has run out", u"Exposure=200", u"Exposure=10000", 200, 700ms, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Sim().Sim().HoldExposure(1);
    const int32_t queriesBefore = Sim().Sim().CallCount("FLIGetExposureStatus");
    Ok(u"InitExposure", Exposure({c.running}));
    std::this_thread::sleep_for(c.wait);
    Sim().Sim().FailFunction("FLISetHBin", -5, 0, 1);
    ASSERT_EQ(Ok(u"InitExposure", Exposure({c.failing})).Line(2), u"FAILED Call to FLISetHBin has failed !");
    const Answer abort = Ok(u"AbortExposure", {u"CCD#=1"});
    ASSERT_EQ(abort.Line(1), u"SUCCES");
    const std::u16string prefix = u"TimeDone = ";
    ASSERT_EQ(abort.Line(2).substr(0, prefix.size()), prefix);
    const int32_t done = std::stoi(Utf8(abort.Line(2).substr(prefix.size())));
    EXPECT_EQ(done, 100 * (Sim().Sim().CallCount("FLIGetExposureStatus") - queriesBefore));
    EXPECT_EQ(done > c.requested, c.pastItsTime) << done;
    Status();
  }
}

// After an aborted exposure, a new exposure read out before its first tick
// is a real frame, not the constant of an aborted one.
TEST_F(StatusFaults, ANewExposureIsNeverReadAsAborted) {
  Sim().Sim().HoldExposure(1);
  Ok(u"InitExposure", Exposure({u"Exposure=60000"}));
  ASSERT_EQ(Ok(u"AbortExposure", {u"CCD#=1"}).Line(1), u"SUCCES");
  EXPECT_EQ(Status(), u"EXPOSURE_COMPLETED");
  Sim().Sim().HoldExposure(0);
  Ok(u"InitExposure", Exposure());
  ASSERT_EQ(Ok(u"StartReadoutCCD", {u"CCD#=1", BufferAddress()}).Line(1), u"SUCCES");
  ASSERT_TRUE(PollUntil(u"READOUT_COMPLETED"));
  const int32_t frame = Sim().Sim().FrameNumber();
  for (int32_t row = 0; row < kHeight; ++row)
    for (int32_t column = 0; column < kWidth; ++column)
      ASSERT_EQ(pixels_[static_cast<size_t>(row * kWidth + column)],
                Sim().Sim().PatternPixel(frame, column, row))
          << column << ", " << row;
}

// No listing has found a camera, but the setup key is open: the choice is
// stored and the host reads its own text for an unconnected camera.
TEST_F(StatusFaults, AnOpenWithNoCameraListedStoresTheChoice) {
  Ok(u"CLOSE_Driver");
  UseVariant("full");
  Sim().Sim().SetDevices(nullptr, 0);
  ASSERT_EQ(Ok(u"GetDriverCCD_DLLinfos").Line(2), u"Warning : No FLI system attached!");
  const Answer open = Ok(u"OPEN_Driver", {u"ParamSetup1=TRUE"});
  EXPECT_EQ(open.Read(),
            Lines({u"FAILED", u"FAILED Call to FLIOpen has failed (Camera is not likely connected) !", u"0"}));
  EXPECT_EQ(Sim().Sim().CallCount("FLIOpen"), 0);
  EXPECT_EQ(SetupKey()->ReadText(u"Param1"), std::u16string(u"Yes"));
  EXPECT_EQ(SetupKey()->ReadText(u"param1_"), std::u16string(u"Enable High speed mode"));
}

}  // namespace
}  // namespace ambrel::test
