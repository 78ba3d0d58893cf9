// The host work every host program shares through the kit: the set point's
// text, the failure report, the readout buffer's fill and row count, the
// cooling ramp and the stop events' count and reason.
#include "hostkit/CameraDescription.h"
#include "hostkit/Commands.h"
#include "hostkit/CoolingRamp.h"
#include "hostkit/Exchange.h"
#include "hostkit/FrameRequest.h"
#include "hostkit/ReadoutBuffer.h"
#include "hostkit/StopSignal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace ambrel::hostkit {
namespace {

using Lines = std::vector<std::u16string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Each number must come out with no trailing zeros and no needless decimal point: -30.0 gives -30,
// while 19.875 keeps its three decimals because fewer would read back as another number.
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
  // The command and its parameters must carry the same short text. SetPointParameters gives the
  // lines without the command name in front.
  EXPECT_EQ(SetPointCommand(2, -12.5), (Lines{u"SetCCD_tempe", u"CCD#=2", u"Temperature=-12.5"}));
  EXPECT_EQ(SetPointParameters(1, 20.0), (Lines{u"CCD#=1", u"Temperature=20"}));
  EXPECT_EQ(TemperatureCommand(1), (Lines{u"GetCCD_tempe", u"CCD#=1"}));
}

// The report takes the raised text first and otherwise the reason line. The raised case has no
// answer lines at all, so its text has to come from the exception alone.
TEST(HostWork, AFailureReportNamesTheCommandAndThePlugInsText) {
  Exchange raised;
  raised.command = {u"InitExposure", u"CCD#=1"};
  raised.raised = u"DLL Error : Keyword \"X2\" not found";
  Exchange answered;
  answered.command = {u"CLOSE_Driver"};
  answered.lines = {u"ERROR"};
  answered.lineCount = 1;
  answered.reasonLine = u"readout still running";
  // Left as constructed, with neither a command nor an answer, so both fallbacks show: "the
  // command" for the missing name and "(no answer line)" for the missing text.
  Exchange bare;
  const struct {
    const char* label;
    // A reference, so the three exchanges above must be filled before the table and outlive it.
    const Exchange& exchange;
    const char* report;
  } cases[] = {
      {"raised", raised, "InitExposure failed: DLL Error : Keyword \"X2\" not found"},
      {"answered with a reason line", answered, "CLOSE_Driver failed: readout still running"},
      {"nothing at all", bare, "the command failed: (no answer line)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.exchange.FailureReport(), c.report) << c.label;
}

// FillUnwritten lays a pattern over the buffer, the frame overwrites it from the first row on, and
// RowsWritten tells from what is left of the pattern how many rows arrived. With 16 x 20 pixels, 7
// delivered rows overwrite the first 112 of 320 pixels and the count must be 7. Frames of all 0 or
// all 514 must count in full, so no single pixel value may stand for "unwritten".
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
      {"all, the aborted frame's 514", 20, 514},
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
  // Row 0 gets the values of pixels 16 to 31. It counts as written because a pixel is held against
  // the pattern at its own index, not against pattern values in general; rows 1 and 2 are
  // untouched, hence 1.
  for (int x = 0; x < width; ++x) pixels[static_cast<std::size_t>(x)] = pixels[static_cast<std::size_t>(width + x)];
  EXPECT_EQ(RowsWritten(pixels.data(), width, 3), 1);
  // Neighbouring pattern values differ, so a row of one constant value can never equal the pattern
  // over two pixels side by side. That is what lets a flat frame be told from an unwritten one.
  for (std::size_t i = 1; i < 100000; ++i) ASSERT_NE(UnwrittenPixel(i), UnwrittenPixel(i - 1)) << i;
}

// Step gives a set point only when there is a new one to send. At 6 C/min the ramp moves 0.1 C a
// second: 19.9 after 1 s, 17.0 after 30 s, 10.0 after 100 s, then nothing more. The first step
// gives the starting temperature itself, and a step asked too soon, as at 500 ms, gives nothing.
// Warming at 60 C/min would reach 30 after 40 s but stops at the target of 20. A rate of 0 goes to
// the target in the first step.
TEST(HostWork, TheCoolingRampMovesAtItsRateNeverPastTheTarget) {
  // The time is handed to the ramp with each call, so a fixed start is enough and the test needs
  // no waiting.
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
    // One ramp serves all steps of a case, and what it gives depends on the steps asked before, so
    // the times in the table must stay in rising order.
    CoolingRamp ramp(c.from, c.target, c.rate, start);
    EXPECT_EQ(ramp.Warming(), c.warming) << c.label;
    for (const auto& [after, expected] : c.steps) {
      const std::optional<double> step = ramp.Step(start + after);
      // This has to be an ASSERT: the next line dereferences the step, which must not happen when
      // it is empty.
      ASSERT_EQ(step.has_value(), expected.has_value()) << c.label << " at " << after.count() << " ms";
      if (expected) EXPECT_NEAR(*step, *expected, 1e-9) << c.label << " at " << after.count() << " ms";
    }
    EXPECT_TRUE(ramp.Arrived()) << c.label;
    // Compared exactly, unlike the steps on the way: on arrival the ramp must hold the target
    // itself, not a sum that rounding left beside it.
    EXPECT_EQ(ramp.Current(), c.target) << c.label;
  }
}

TEST(HostWork, StopEventsAreCountedAndTheFirstReasonKept) {
  // The handler's entry, as the system calls it; a process-wide record.
  const int before = StopCount();
  // The record cannot be reset here, so the test measures against what it finds. If a stop was
  // already recorded in this process, its reason must survive both entries; otherwise the first of
  // the two, Close, must be kept.
  const StopReason first = StopRequested();
  StopEntry(StopReason::Close);
  StopEntry(StopReason::Interrupt);
  EXPECT_EQ(StopCount(), before + 2);
  EXPECT_EQ(StopRequested(), first == StopReason::None ? StopReason::Close : first);
}

}  // namespace
}  // namespace ambrel::hostkit

namespace ambrel::hostkit {
namespace {

// A plug-in's answers by command name, and the commands asked.
struct ScriptedPlugin {
  // Searched in order, so the first entry with a matching key wins.
  std::vector<std::pair<std::u16string, Exchange>> answers;
  std::vector<std::vector<std::u16string>> asked;

  // The key is the command name plus any ClockMode line: GetClockModes, CCD#=1, ClockMode=2 looks
  // up "GetClockModes ClockMode=2". Other parameters are recorded in asked but do not choose the
  // answer. The lines must not be empty, since the first one is read unconditionally.
  Exchange operator()(std::vector<std::u16string> lines) {
    asked.push_back(lines);
    std::u16string key = lines.front();
    for (std::size_t i = 1; i < lines.size(); ++i)
      if (lines[i].rfind(u"ClockMode=", 0) == 0) key += u" " + lines[i];
    for (const auto& [name, exchange] : answers) {
      if (name == key) {
        Exchange answer = exchange;
        // The scripted exchanges hold no command, so the lines asked are filled in on the copy, as
        // in the refusal below.
        answer.command = lines;
        return answer;
      }
    }
    // A command without a scripted answer is refused, so a test scripts a refusal simply by
    // leaving the entry out.
    Exchange refused;
    refused.command = lines;
    refused.lines = {u"ERROR", u"unknown command"};
    refused.lineCount = 2;
    refused.reasonLine = u"unknown command";
    return refused;
  }
};

Exchange Answer(std::vector<std::u16string> lines) {
  Exchange exchange;
  exchange.lines = std::move(lines);
  // Counted from the member, because the parameter has been moved from by now.
  exchange.lineCount = static_cast<int32_t>(exchange.lines.size());
  exchange.buffers = exchange.lines;
  return exchange;
}

// InfoCCD_ClockModes=2 decides how many modes are asked for, so the script needs an answer for
// mode 1 and mode 2.
const Exchange kInfos = Answer({u"SUCCES", u"InfoCCD_NAME=KAF-16803", u"InfoCCD_PixelsSizeX=9000",
                                u"InfoCCD_PixelsSizeY=9000", u"InfoCCD_MaxExposureTime=3600000",
                                u"InfoCCD_HasRegulationTempCaps=TRUE", u"InfoCCD_HasEmbeddedShutter=TRUE",
                                u"InfoCCD_IsColorCCD=FALSE", u"InfoCCD_ClockModes=2"});
const Exchange kMode1 = Answer({u"SUCCES", u"ModeName=Normal", u"WidthPixels=4096", u"HeightPixels=4096",
                                u"PixelsPrescanX=24", u"PixelsPrescanY=16", u"PixelsOverscanX=8",
                                u"PixelsOverscanY=4", u"BitPerPixels=16", u"HasBinningCaps=TRUE",
                                u"AllBinningPossible=FALSE"});
const Exchange kMode2 = Answer({u"SUCCES", u"ModeName=Fast", u"WidthPixels=2048", u"HeightPixels=2048",
                                u"PixelsPrescanX=0", u"PixelsPrescanY=0", u"PixelsOverscanX=0",
                                u"PixelsOverscanY=0", u"BitPerPixels=12"});
// Has a width but no height, so the answer succeeds and yet describes no area.
const Exchange kNoGeometry = Answer({u"SUCCES", u"ModeName=Broken", u"WidthPixels=4096"});

TEST(HostWork, TheCameraDescriptionIsReadOnceForEveryHost) {
  ScriptedPlugin plugin{{{u"GetCCD_infos", kInfos}, {u"GetClockModes ClockMode=1", kMode1},
                         {u"GetClockModes ClockMode=2", kMode2}}, {}};
  // Passed by std::ref so that the commands are recorded in this plugin; a copy would keep them to
  // itself and leave asked empty here.
  const CameraDescription all = ReadCameraDescription(std::ref(plugin), 1, ModesToRead::All);
  EXPECT_EQ(all.model, u"KAF-16803");
  EXPECT_EQ(all.pixelSizeXNm, 9000.0);
  EXPECT_EQ(all.maxExposureMs, 3600000.0);
  EXPECT_TRUE(all.canCool && all.hasShutter && !all.isColor);
  ASSERT_EQ(all.modes.size(), 2u);
  EXPECT_EQ(all.modes[0].name, u"Normal");
  // The readout spans prescan, visible area and overscan: 4128 columns by 4116 rows.
  EXPECT_EQ(all.modes[0].ReadoutWidth(), 24 + 4096 + 8);
  EXPECT_EQ(all.modes[0].ReadoutHeight(), 16 + 4096 + 4);
  EXPECT_TRUE(all.modes[0].binning && !all.modes[0].anyBinning);
  EXPECT_EQ(all.modes[1].bitsPerPixel, 12);
  EXPECT_EQ(plugin.asked.back(), (Lines{u"GetClockModes", u"CCD#=1", u"ClockMode=2"}));

  plugin.asked.clear();
  const CameraDescription first = ReadCameraDescription(std::ref(plugin), 1, ModesToRead::First);
  EXPECT_EQ(first.modes.size(), 1u);
  // The count still comes from GetCCD_infos, though only one mode was read: two commands in all,
  // the infos and mode 1.
  EXPECT_EQ(first.modeCount, 2);
  EXPECT_EQ(plugin.asked.size(), 2u);
}

TEST(HostWork, ACameraDescriptionThatCannotBeReadSaysWhy) {
  const struct {
    const char* label;
    std::vector<std::pair<std::u16string, Exchange>> answers;
    const char* reason;
  } cases[] = {
      {"GetCCD_infos refused", {}, "GetCCD_infos failed: unknown command"},
      {"the mode refused", {{u"GetCCD_infos", kInfos}}, "GetClockModes failed: unknown command"},
      {"a mode without geometry",
       {{u"GetCCD_infos", kInfos}, {u"GetClockModes ClockMode=1", kNoGeometry}},
       "GetClockModes: mode 1 describes no visible area"},
  };
  for (const auto& c : cases) {
    ScriptedPlugin plugin{c.answers, {}};
    try {
      ReadCameraDescription(std::ref(plugin), 1, ModesToRead::All);
      // Reached only if nothing was thrown; without it a description read by mistake would pass
      // the test.
      ADD_FAILURE() << c.label << ": read";
    } catch (const DescriptionError& error) {
      EXPECT_STREQ(error.what(), c.reason) << c.label;
    }
  }
}

}  // namespace
}  // namespace ambrel::hostkit

namespace ambrel::hostkit {
namespace {

// Windows are corners counted from 1, both inclusive. Relative to the visible area, the prescan is
// added: 1,1,64,48 becomes 25,17,88,64, and binning 2x2 makes it 32 x 24. With the request's last
// field true, the corners already count from the readout area, here 24+3072+4 = 3100 by 16+2048+6
// = 2070, and nothing is added.
TEST(HostWork, AFrameRequestIsValidAdjustedOrInvalidWithItsReason) {
  ReadoutGeometry mode;
  mode.width = 3072;
  mode.height = 2048;
  mode.prescanX = 24;
  mode.prescanY = 16;
  mode.overscanX = 4;
  mode.overscanY = 6;
  // In the adjusted case 10 columns at binning 3 give 3 pixels with 1 column over, and 9 rows at 2
  // give 4 with 1 over. The readout window keeps its full 10 x 9 extent; only the binned size
  // drops the remainder.
  const struct {
    const char* label;
    FrameRequest request;
    FrameVerdict verdict;
    const char* reason;
    Window readout;
    int width;
    int height;
  } cases[] = {
      {"the whole visible area", {std::nullopt, {1, 1}, false}, FrameVerdict::Valid, "", {25, 17, 3096, 2064}, 3072,
       2048},
      {"a window binned 2x2", {Window{1, 1, 64, 48}, {2, 2}, false}, FrameVerdict::Valid, "", {25, 17, 88, 64}, 32,
       24},
      {"from the readout area's origin", {Window{1, 1, 3100, 2070}, {1, 1}, true}, FrameVerdict::Valid, "",
       {1, 1, 3100, 2070}, 3100, 2070},
      {"read short at 3x2", {Window{1, 1, 10, 9}, {3, 2}, false}, FrameVerdict::Adjusted,
       "at binning 3x2 the last 1 column(s) and 1 row(s) of 1,1,10,9 are not read: 3 x 4 binned pixels",
       {25, 17, 34, 25}, 3, 4},
      {"beyond the visible area", {Window{1, 1, 3073, 10}, {1, 1}, false}, FrameVerdict::Invalid,
       "1,1,3073,10 reaches beyond the visible area of 3072 x 2048 pixels", {}, 0, 0},
      {"beyond the readout area", {Window{1, 1, 99999, 10}, {1, 1}, true}, FrameVerdict::Invalid,
       "1,1,99999,10 reaches beyond the readout area of 3100 x 2070 pixels", {}, 0, 0},
      {"no whole binned pixel", {Window{1, 1, 3, 3}, {4, 4}, false}, FrameVerdict::Invalid,
       "the window with binning 4x4 holds no pixel", {}, 0, 0},
      {"corners the wrong way", {Window{10, 1, 5, 5}, {1, 1}, false}, FrameVerdict::Invalid,
       "10,1,5,5 is no window: corners from 1, the second below and right of the first", {}, 0, 0},
      {"binning 0", {std::nullopt, {0, 1}, false}, FrameVerdict::Invalid, "binning 0x1 is below 1", {}, 0, 0},
  };
  for (const auto& c : cases) {
    const FrameCheck check = c.request.validate(mode);
    EXPECT_EQ(check.verdict, c.verdict) << c.label;
    EXPECT_EQ(check.reason, c.reason) << c.label;
    // An invalid request is judged by verdict and reason alone; its window and size in the table
    // are placeholders.
    if (c.verdict == FrameVerdict::Invalid) continue;
    EXPECT_EQ(check.readout.x1, c.readout.x1) << c.label;
    EXPECT_EQ(check.readout.y1, c.readout.y1) << c.label;
    EXPECT_EQ(check.readout.x2, c.readout.x2) << c.label;
    EXPECT_EQ(check.readout.y2, c.readout.y2) << c.label;
    EXPECT_EQ(check.width, c.width) << c.label;
    EXPECT_EQ(check.height, c.height) << c.label;
  }
}

}  // namespace
}  // namespace ambrel::hostkit
