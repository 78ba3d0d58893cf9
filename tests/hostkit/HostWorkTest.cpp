// The host work every host program shares through the kit: the set point's
// text, the failure report, the readout buffer's fill and row count, the
// cooling ramp and the stop events' count and reason.
#include "hostkit/Commands.h"
#include "hostkit/CoolingRamp.h"
#include "hostkit/Exchange.h"
#include "hostkit/ReadoutBuffer.h"
#include "hostkit/StopSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace ambrel::hostkit {
namespace {

using Lines = std::vector<std::u16string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(HostWork, TheSetPointInTheFewestDecimalsThatReadBack) {
  const struct {
    const char* label;
    double celsius;
    const char16_t* text;
  } cases[] = {
      {"whole, below zero", -30.0, u"-30"},
      {"whole", 20.0, u"20"},
      {"zero", 0.0, u"0"},
      {"a half", 12.5, u"12.5"},
      {"a ramp's step", 17.35, u"17.35"},
      {"a reading kept whole", 19.875, u"19.875"},
      {"the lowest set point", -100.0, u"-100"},
  };
  for (const auto& c : cases) EXPECT_EQ(SetPointText(c.celsius), c.text) << c.label;
  EXPECT_EQ(SetPointCommand(2, -12.5), (Lines{u"SetCCD_tempe", u"CCD#=2", u"Temperature=-12.5"}));
  EXPECT_EQ(SetPointParameters(1, 20.0), (Lines{u"CCD#=1", u"Temperature=20"}));
  EXPECT_EQ(TemperatureCommand(1), (Lines{u"GetCCD_tempe", u"CCD#=1"}));
}

TEST(HostWork, AFailureReportNamesTheCommandAndThePlugInsText) {
  Exchange raised;
  raised.command = {u"InitExposure", u"CCD#=1"};
  raised.raised = u"DLL Error : Keyword \"X2\" not found";
  Exchange answered;
  answered.command = {u"CLOSE_Driver"};
  answered.lines = {u"ERROR"};
  answered.lineCount = 1;
  answered.reasonLine = u"readout still running";
  Exchange bare;
  const struct {
    const char* label;
    const Exchange& exchange;
    const char* report;
  } cases[] = {
      {"raised", raised, "InitExposure failed: DLL Error : Keyword \"X2\" not found"},
      {"answered with a reason line", answered, "CLOSE_Driver failed: readout still running"},
      {"nothing at all", bare, "the command failed: (no answer line)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.exchange.FailureReport(), c.report) << c.label;
}

TEST(HostWork, TheReadoutBufferTellsTheRowsWritten) {
  const int width = 16;
  const int height = 20;
  const struct {
    const char* label;
    int delivered;
    uint16_t value;
  } cases[] = {
      {"none: the first row failed", 0, 0},
      {"ended short", 7, 1000},
      {"all", 20, 1000},
      {"all, every pixel 0", 20, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint16_t> pixels(static_cast<std::size_t>(width * height));
    FillUnwritten(pixels.data(), pixels.size());
    for (std::size_t i = 0; i < static_cast<std::size_t>(c.delivered * width); ++i) pixels[i] = c.value;
    EXPECT_EQ(RowsWritten(pixels.data(), width, height), c.delivered) << c.label;
  }
  // A row written with the very values of the pattern's next row still counts.
  std::vector<uint16_t> pixels(static_cast<std::size_t>(width * 3));
  FillUnwritten(pixels.data(), pixels.size());
  for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(x)] = pixels[static_cast<std::size_t>(width + x)];
  EXPECT_EQ(RowsWritten(pixels.data(), width, 3), 1);
  for (std::size_t i = 1; i < 100000; ++i) ASSERT_NE(UnwrittenPixel(i), UnwrittenPixel(i - 1)) << i;
}

TEST(HostWork, TheCoolingRampMovesAtItsRateNeverPastTheTarget) {
  const CoolingRamp::Clock::time_point start{};
  const struct {
    const char* label;
    double from;
    double target;
    double rate;
    std::vector<std::pair<milliseconds, std::optional<double>>> steps;  // when asked, what it gives
    bool warming;
  } cases[] = {
      {"cooling at 6 C/min",
       20.0, 10.0, 6.0,
       {{milliseconds(0), 20.0}, {milliseconds(500), std::nullopt}, {seconds(1), 19.9}, {seconds(30), 17.0},
        {seconds(99), 10.1}, {seconds(100), 10.0}, {seconds(200), std::nullopt}},
       false},
      {"warming at 60 C/min", -10.0, 20.0, 60.0,
       {{milliseconds(0), -10.0}, {milliseconds(50), std::nullopt}, {seconds(1), -9.0}, {seconds(40), 20.0}},
       true},
      {"at once", 20.0, -5.0, 0.0, {{milliseconds(0), -5.0}, {seconds(1), std::nullopt}}, false},
  };
  for (const auto& c : cases) {
    CoolingRamp ramp(c.from, c.target, c.rate, start);
    EXPECT_EQ(ramp.Warming(), c.warming) << c.label;
    for (const auto& [after, expected] : c.steps) {
      const std::optional<double> step = ramp.Step(start + after);
      ASSERT_EQ(step.has_value(), expected.has_value()) << c.label << " at " << after.count() << " ms";
      if (expected) EXPECT_NEAR(*step, *expected, 1e-9) << c.label << " at " << after.count() << " ms";
    }
    EXPECT_TRUE(ramp.Arrived()) << c.label;
    EXPECT_EQ(ramp.Current(), c.target) << c.label;
  }
}

TEST(HostWork, StopEventsAreCountedAndTheFirstReasonKept) {
  // The handler's entry, as the system calls it; a process-wide record.
  const int before = StopCount();
  const StopReason first = StopRequested();
  StopEntry(StopReason::Close);
  StopEntry(StopReason::Interrupt);
  EXPECT_EQ(StopCount(), before + 2);
  EXPECT_EQ(StopRequested(), first == StopReason::None ? StopReason::Close : first);
}

}  // namespace
}  // namespace ambrel::hostkit
