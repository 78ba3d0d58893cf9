// Image readout as the host drives it: an exposure, "StartReadoutCCD" into a
// host buffer, "CCDStatus" polled with its progress line until
// "READOUT_COMPLETED"; the frame's pixels against the stand-in's pattern;
// the readouts that end early; and closing or unloading the plug-in while a
// readout or an exposure still runs.
#include "support/PluginFixture.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace ambrel::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;

// A window of "InitExposure", in unbinned sensor columns and rows from 1,
// and its binning.
struct Window {
  int32_t x1, x2, y1, y2;
  int32_t bx = 1, by = 1;

  // The frame the plug-in reads: CSx x CSY binned pixels.
  int32_t Width() const { return (x2 - x1 + 1) / bx; }
  int32_t Height() const { return (y2 - y1 + 1) / by; }
};

// The stand-in's visible area: 3072 x 2048 pixels after a prescan of 24
// columns and 16 rows.
constexpr Window kVisibleArea{25, 3096, 17, 2064};
constexpr Window kSmall{1, 64, 1, 12};

// A host-owned pixel buffer for a frame of width x height pixels, between
// two guard regions. Every pixel starts as kUntouched, every guard word as
// kGuard; the plug-in must never write a guard.
class HostBuffer {
public:
  static constexpr uint16_t kUntouched = 0xA5A5;
  static constexpr uint16_t kGuard = 0x5A5A;
  static constexpr size_t kGuardWords = 4096;

  HostBuffer(int32_t width, int32_t height)
      : width_(width > 0 ? width : 0),
        height_(height > 0 ? height : 0),
        words_(kGuardWords * 2 + static_cast<size_t>(width_) * static_cast<size_t>(height_), kGuard) {
    std::fill(words_.begin() + kGuardWords, words_.end() - kGuardWords, kUntouched);
  }
  explicit HostBuffer(const Window& window) : HostBuffer(window.Width(), window.Height()) {}

  std::u16string AddressParameter() const {
    const auto address = reinterpret_cast<uintptr_t>(words_.data() + kGuardWords);
    const std::string digits = std::to_string(address);
    return u"ImageAddress=" + std::u16string(digits.begin(), digits.end());
  }
  uint16_t At(int32_t column, int32_t row) const {
    return words_[kGuardWords + static_cast<size_t>(row) * static_cast<size_t>(width_) +
                  static_cast<size_t>(column)];
  }
  bool GuardsIntact() const {
    for (size_t k = 0; k < kGuardWords; ++k)
      if (words_[k] != kGuard || words_[words_.size() - 1 - k] != kGuard) return false;
    return true;
  }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

private:
  int32_t width_;
  int32_t height_;
  std::vector<uint16_t> words_;
};

std::u16string Number(int64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

std::vector<std::u16string> ExposureParameters(const Window& w, int32_t exposureMs = 200) {
  return {u"CCD#=1",
          u"ClockMode=1",
          u"Exposure=" + Number(exposureMs),
          u"BinningX=" + Number(w.bx),
          u"BinningY=" + Number(w.by),
          u"X2=" + Number(w.x2),
          u"X1=" + Number(w.x1),
          u"Y2=" + Number(w.y2),
          u"Y1=" + Number(w.y1),
          u"ShutterOpen=1"};
}

const std::vector<std::u16string> kDefaultAnswer = {u"FAILED", u"FAILED Command not implemented",
                                                    u"0"};

// Where the last line of the call log that begins with `prefix` starts;
// npos when there is none.
size_t LastLineOf(const std::string& log, const std::string& prefix) {
  const size_t at = log.rfind("\n" + prefix);
  if (at != std::string::npos) return at + 1;
  return log.compare(0, prefix.size(), prefix) == 0 ? 0 : std::string::npos;
}

class Readout : public PluginTest {
protected:
  // The camera open and described, as a host has it before its first
  // exposure.
  void Describe() {
    OpenCamera();
    ASSERT_EQ(Ok(u"GetCCD_infos", {u"CCD#=1"}).Line(1), u"SUCCES");
  }

  // "InitExposure" of the window, polled to its end and collected.
  void Expose(const Window& window) {
    ASSERT_EQ(Ok(u"InitExposure", ExposureParameters(window)).Line(1), u"SUCCES");
    ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
    ASSERT_EQ(Status().Line(2), u"Idle");
  }

  Answer Status() { return Ok(u"CCDStatus", {u"CCD#=1"}); }

  Answer StartReadout(const HostBuffer& buffer) {
    return Ok(u"StartReadoutCCD", {u"CCD#=1", buffer.AddressParameter()});
  }

  // Polls "CCDStatus" through the readout until "READOUT_COMPLETED"; every
  // answer on the way must show the readout in progress with its progress
  // line, the progress rising within 0..100.
  void PollReadoutToItsEnd() {
    const std::regex progressLine("ReadoutProgression = ([0-9]+)");
    int last = 0;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      const Answer answer = Status();
      if (answer.Line(2) == u"READOUT_COMPLETED") {
        EXPECT_EQ(answer.lineCount, 2);
        return;
      }
      ASSERT_EQ(answer.Line(2), u"READOUT_in_PROGRESS");
      ASSERT_EQ(answer.lineCount, 3);
      std::smatch match;
      const std::string line = Utf8(answer.Line(3));
      ASSERT_TRUE(std::regex_match(line, match, progressLine)) << line;
      const int progress = std::stoi(match[1]);
      EXPECT_GE(progress, last);
      EXPECT_LE(progress, 100);
      last = progress;
      std::this_thread::sleep_for(2ms);
    }
    FAIL() << "the readout did not end";
  }

  // Every pixel of rows [0, rows) is the stand-in's pattern for the window
  // of the last exposure; every later row is untouched; no guard is hit.
  void ExpectRows(const HostBuffer& buffer, const Window& window, int32_t rows) {
    const int32_t frame = Sim().Sim().FrameNumber();
    int64_t wrong = 0;
    std::string first;
    for (int32_t r = 0; r < buffer.Height(); ++r) {
      for (int32_t c = 0; c < buffer.Width(); ++c) {
        const uint16_t expected =
            r < rows ? SimPatternPixel(frame, window.x1 - 1 + c * window.bx, window.y1 - 1 + r * window.by)
                     : HostBuffer::kUntouched;
        if (buffer.At(c, r) == expected) continue;
        if (wrong++ == 0)
          first = "pixel (" + std::to_string(c) + ", " + std::to_string(r) + ") is " +
                  std::to_string(buffer.At(c, r)) + ", expected " + std::to_string(expected);
      }
    }
    EXPECT_EQ(wrong, 0) << first;
    EXPECT_TRUE(buffer.GuardsIntact());
  }

  // The vendor was never called with a closed handle, nor closed while
  // another call was inside it.
  void ExpectNoCallUnderAClose() {
    EXPECT_EQ(Sim().Sim().CloseDuringCallCount(), 0);
    EXPECT_EQ(Sim().Sim().BadHandleCallCount(), 0) << Sim().BadHandleCallLog();
  }
};

TEST_F(Readout, TheWholeRoadOfOneExposureFillsTheHostBufferWithTheFrame) {
  const Window windows[] = {kVisibleArea, {101, 701, 51, 351, 3, 2}};
  for (const Window& window : windows) {
    UseVariant("full");
    Describe();
    Expose(window);
    HostBuffer buffer(window);

    const Answer started = StartReadout(buffer);
    ASSERT_EQ(started.lineCount, 2);
    EXPECT_EQ(started.Line(1), u"SUCCES");
    // The exposure's start as a current Julian Date.
    EXPECT_TRUE(std::regex_match(Utf8(started.Line(2)), std::regex("TimeStamp=24[0-9]{5}(\\.[0-9]{1,8})?")))
        << Utf8(started.Line(2));
    PollReadoutToItsEnd();

    ExpectRows(buffer, window, window.Height());
    EXPECT_EQ(Sim().Sim().CallCount("FLIGrabRow"), window.Height());
    EXPECT_EQ(Sim().LastCallArgs("FLIGrabRow"),
              (std::vector<double>{kSimFirstHandle, static_cast<double>(window.Width())}));
  }
}

TEST_F(Readout, AReadoutOnAFreshRecordReadsNothingAndStampsZero) {
  OpenCamera();
  HostBuffer buffer(8, 2);
  EXPECT_EQ(StartReadout(buffer).Read(), Lines({u"SUCCES", u"TimeStamp=0"}));
  ASSERT_TRUE(PollUntil(u"READOUT_COMPLETED"));
  ExpectRows(buffer, kSmall, 0);
  EXPECT_EQ(Sim().Sim().CallCount("FLIGrabRow"), 0);
}

// A new exposure while a readout runs: the readout stops at its next row and
// "InitExposure" answers only once it has left the camera and the host's
// buffer. Nothing writes the old buffer afterwards, and the next frame,
// read into a second buffer, is whole.
TEST_F(Readout, ANewExposureStopsTheReadoutItSupersedesBeforeItAnswers) {
  Describe();
  const Window window{1, 100, 1, 100};
  Expose(window);
  HostBuffer old(window);
  Sim().Sim().SetDelay("FLIGrabRow", 20);
  ASSERT_EQ(StartReadout(old).Line(1), u"SUCCES");
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (Sim().Sim().CallCount("FLIGrabRow") < 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  ASSERT_GE(Sim().Sim().CallCount("FLIGrabRow"), 5);

  ASSERT_EQ(Ok(u"InitExposure", ExposureParameters(window, 300)).Line(1), u"SUCCES");
  EXPECT_EQ(Sim().Sim().CallsInProgress("FLIGrabRow"), 0);
  const int32_t rowsPulled = Sim().Sim().CallCount("FLIGrabRow");
  EXPECT_LT(rowsPulled, window.Height());
  const HostBuffer answered = old;
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Sim().Sim().CallCount("FLIGrabRow"), rowsPulled) << "rows pulled after the answer";
  int64_t written = 0;
  for (int32_t r = 0; r < old.Height(); ++r)
    for (int32_t c = 0; c < old.Width(); ++c) written += old.At(c, r) != answered.At(c, r);
  EXPECT_EQ(written, 0) << "pixels of the old buffer written after the answer";
  EXPECT_TRUE(old.GuardsIntact());

  Sim().Sim().SetDelay("FLIGrabRow", 0);
  ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
  HostBuffer next(window);
  ASSERT_EQ(StartReadout(next).Line(1), u"SUCCES");
  PollReadoutToItsEnd();
  ExpectRows(next, window, window.Height());
  EXPECT_EQ(Sim().Sim().CallCount("FLIGrabRow"), rowsPulled + window.Height());
}

// The parameters of `parameters` with the line of `keyword` taken out.
std::vector<std::u16string> Without(std::vector<std::u16string> parameters, const std::u16string& keyword) {
  parameters.erase(std::remove_if(parameters.begin(), parameters.end(),
                                  [&](const std::u16string& line) { return line.rfind(keyword + u"=", 0) == 0; }),
                   parameters.end());
  return parameters;
}

// The same with the line of the keyword of `line` ("Keyword=value")
// replaced by it.
std::vector<std::u16string> With(std::vector<std::u16string> parameters, const std::u16string& line) {
  parameters = Without(std::move(parameters), line.substr(0, line.find(u'=')));
  parameters.push_back(line);
  return parameters;
}

// An "InitExposure" that starts nothing leaves a running readout alone:
// each bad form is raised, or answered, before the camera is touched, the
// readout reads on to its last row, and the host reads "READOUT_COMPLETED"
// over a whole frame.
TEST_F(Readout, AnExposureThatStartsNothingNeverCutsARunningReadout) {
  Describe();
  const Window window{1, 64, 1, 40};
  const std::vector<std::u16string> good = ExposureParameters(window, 300);
  struct Case {
    const char* label;
    std::vector<std::u16string> parameters;
    const char* raised;  // the raised message, or nullptr when answered
    std::vector<std::u16string> answer;
  };
  const Case cases[] = {
      {"Exposure=-1", With(good, u"Exposure=-1"),
       "DLL Error : Keyword \"Exposure\", value out of range : -1 not in Min=0.0  Max=3600000.0",
       {u"FAILED"}},
      {"Exposure missing", Without(good, u"Exposure"), "DLL Error : Keyword \"Exposure\" not found", {u"FAILED"}},
      {"BinningX=0", With(good, u"BinningX=0"),
       "DLL Error : Keyword \"BinningX\", value out of range : 0 not in Min=1.0  Max=3072.0", {u"FAILED"}},
      {"X1 missing", Without(good, u"X1"), "DLL Error : Keyword \"X1\" not found", {u"FAILED"}},
      {"Y1=2071", With(good, u"Y1=2071"),
       "DLL Error : Keyword \"Y1\", value out of range : 2071 not in Min=1.0  Max=2070.0", {u"FAILED"}},
      {"ShutterOpen=7", With(good, u"ShutterOpen=7"),
       "DLL Error : Keyword \"ShutterOpen\", value out of range : 7 not in Min=0.0  Max=1.0", {u"FAILED"}},
      {"ShutterOpen missing", Without(good, u"ShutterOpen"), "DLL Error : Keyword \"ShutterOpen\" not found",
       {u"FAILED"}},
      {"ClockMode=2", With(good, u"ClockMode=2"),
       "DLL Error : Keyword \"ClockMode\", value out of range : 2 not in Min=1.0  Max=1.0", kDefaultAnswer},
      {"camera 2 undescribed", With(good, u"CCD#=2"),
       "DLL Error : Keyword \"ClockMode\", value out of range : 1 not in Min=1.0  Max=0.0", kDefaultAnswer},
  };
  const char* const setUp[] = {"FLISetExposureTime", "FLISetHBin",     "FLISetVBin",     "FLISetImageArea",
                               "FLISetNFlushes",     "FLISetFrameType", "FLIExposeFrame"};
  Sim().Sim().SetDelay("FLIGrabRow", 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Expose(window);
    std::vector<int32_t> calls;
    for (const char* function : setUp) calls.push_back(Sim().Sim().CallCount(function));
    const int32_t grabbed = Sim().Sim().CallCount("FLIGrabRow");
    HostBuffer buffer(window);
    ASSERT_EQ(StartReadout(buffer).Line(1), u"SUCCES");

    const Answer bad = Host().Run(u"InitExposure", c.parameters);
    if (c.raised) {
      EXPECT_TRUE(bad.raised);
      EXPECT_EQ(Utf8(bad.RaisedMessage()), c.raised);
    } else {
      EXPECT_FALSE(bad.raised);
    }
    EXPECT_EQ(bad.Read(), c.answer);
    for (size_t k = 0; k < std::size(setUp); ++k)
      EXPECT_EQ(Sim().Sim().CallCount(setUp[k]), calls[k]) << setUp[k] << " called";
    EXPECT_EQ(Status().Line(2), u"READOUT_in_PROGRESS");
    PollReadoutToItsEnd();
    EXPECT_EQ(Sim().Sim().CallCount("FLIGrabRow"), grabbed + window.Height());
    ExpectRows(buffer, window, window.Height());
  }
}

// The camera calls of a new exposure come only once its record's readout
// has stopped; when one of them fails, the stopped readout's frame is short,
// and the host never reads "READOUT_COMPLETED" over it: the record is Idle.
TEST_F(Readout, AnExposureThatFailsAtTheCameraNeverReportsTheCutFrameComplete) {
  Describe();
  const Window window{1, 64, 1, 40};
  const char* const failing[] = {"FLISetExposureTime", "FLISetImageArea", "FLIExposeFrame"};
  for (const char* function : failing) {
    SCOPED_TRACE(function);
    Expose(window);
    HostBuffer buffer(window);
    Sim().Sim().SetDelay("FLIGrabRow", 20);
    ASSERT_EQ(StartReadout(buffer).Line(1), u"SUCCES");
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (Sim().Sim().CallCount("FLIGrabRow") == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
    Sim().Sim().FailFunction(function, -5, 0, 1);
    const Answer failed = Ok(u"InitExposure", ExposureParameters(window, 300));
    EXPECT_EQ(failed.Line(1), u"FAILED");
    EXPECT_EQ(failed.lineCount, 1);
    EXPECT_EQ(Sim().Sim().CallsInProgress("FLIGrabRow"), 0);
    const Answer after = Status();
    EXPECT_EQ(after.Line(2), u"Idle");
    EXPECT_EQ(after.lineCount, 2);
    Sim().Sim().SetDelay("FLIGrabRow", 0);
  }
}

// A readout of camera 1 while camera 2 asks for an exposure: both records
// drive the one camera, and camera 1's frame is one the host has not left.
// Camera 2's "InitExposure" is answered as when its own readout cannot be
// stopped, touches nothing, and camera 1's frame is read whole.
TEST_F(Readout, AnExposureOfTheOtherRecordNeverReconfiguresARunningReadout) {
  Describe();
  ASSERT_EQ(Ok(u"GetCCD_infos", {u"CCD#=2"}).Line(1), u"SUCCES");
  const Window window{1, 64, 1, 40};
  Expose(window);
  HostBuffer buffer(window);
  Sim().Sim().SetDelay("FLIGrabRow", 10);
  ASSERT_EQ(StartReadout(buffer).Line(1), u"SUCCES");
  const int32_t exposureTimes = Sim().Sim().CallCount("FLISetExposureTime");

  const Answer second = Ok(u"InitExposure", With(ExposureParameters({1, 32, 1, 8}, 300), u"CCD#=2"));
  EXPECT_EQ(second.Read(), Lines({u"FAILED"}));
  EXPECT_EQ(second.lineCount, 1);
  EXPECT_EQ(second.Line(2), u"FAILED -> readout still running, exposure not started !");
  EXPECT_EQ(Sim().Sim().CallCount("FLISetExposureTime"), exposureTimes);
  EXPECT_EQ(Ok(u"CCDStatus", {u"CCD#=2"}).Line(2), u"");
  PollReadoutToItsEnd();
  EXPECT_EQ(Sim().Sim().CallCount("FLIGrabRow"), window.Height());
  ExpectRows(buffer, window, window.Height());

  // Once the readout has ended, camera 2 takes the camera.
  EXPECT_EQ(Ok(u"InitExposure", With(ExposureParameters({1, 32, 1, 8}, 300), u"CCD#=2")).Line(1), u"SUCCES");
  EXPECT_TRUE(PollUntil(u"EXPOSURE_COMPLETED", 2));
}

// While a readout runs, a second start is refused with the default answer
// (before "ImageAddress" is even read), the temperature is the stored one,
// and the running readout goes on undisturbed.
TEST_F(Readout, WhileAReadoutRunsItIsLeftAlone) {
  Describe();
  const Window window{1, 64, 1, 4};
  Expose(window);
  HostBuffer first(window);
  HostBuffer second(window);
  // The first row takes long enough for everything below to happen meanwhile.
  Sim().Sim().SetDelay("FLIGrabRow", 4000);
  ASSERT_EQ(StartReadout(first).Line(1), u"SUCCES");

  const Answer again = StartReadout(second);
  EXPECT_EQ(again.Read(), kDefaultAnswer);
  const Answer withoutAddress = Ok(u"StartReadoutCCD", {u"CCD#=1"});
  EXPECT_EQ(withoutAddress.Read(), kDefaultAnswer);
  const Answer temperature = Ok(u"GetCCD_tempe", {u"CCD#=1"});
  EXPECT_EQ(temperature.Read(), Lines({u"SUCCES", u"Temperature=0", u"Copied=True"}));
  EXPECT_EQ(Sim().Sim().CallCount("FLIGetTemperature"), 0);
  const Answer status = Status();
  EXPECT_EQ(status.Line(2), u"READOUT_in_PROGRESS");
  EXPECT_EQ(status.lineCount, 3);

  Sim().Sim().SetDelay("FLIGrabRow", 0);
  PollReadoutToItsEnd();
  ExpectRows(first, window, window.Height());
  ExpectRows(second, window, 0);
  EXPECT_EQ(Sim().Sim().CallCount("FLIGrabRow"), window.Height());
}

TEST_F(Readout, AnAbortedExposureReadsTheConstantFrameWithoutTheCamera) {
  Describe();
  Sim().Sim().HoldExposure(1);
  ASSERT_EQ(Ok(u"InitExposure", ExposureParameters(kSmall, 5000)).Line(1), u"SUCCES");
  ASSERT_EQ(Ok(u"AbortExposure", {u"CCD#=1"}).Line(1), u"SUCCES");
  ASSERT_EQ(Status().Line(2), u"EXPOSURE_COMPLETED");
  HostBuffer buffer(kSmall);

  ASSERT_EQ(StartReadout(buffer).Line(1), u"SUCCES");
  ASSERT_TRUE(PollUntil(u"READOUT_COMPLETED"));
  int64_t wrong = 0;
  for (int32_t r = 0; r < buffer.Height(); ++r)
    for (int32_t c = 0; c < buffer.Width(); ++c) wrong += buffer.At(c, r) != 514;
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(buffer.GuardsIntact());
  EXPECT_EQ(Sim().Sim().CallCount("FLIGrabRow"), 0);
}

// Readouts that end before the frame is full: they end like a complete one,
// and the rows from the one that failed on keep what the buffer held.
struct EarlyEnd {
  const char* name;
  const char* variant;
  Window window;
  int32_t failAfter;     // rows grabbed before FLIGrabRow fails; -1: never
  int32_t rowsWritten;
  int32_t grabs;
};

TEST_F(Readout, AReadoutThatCannotGoOnEndsQuietly) {
  const EarlyEnd cases[] = {
      {"no rows", "full", {1, 16, 11, 10}, -1, 0, 0},
      {"negative width", "full", {100, 50, 1, 4}, -1, 0, 0},
      {"zero width", "full", {50, 50, 1, 4, 2, 1}, -1, 0, 0},
      {"first row fails", "full", {1, 16, 1, 4}, 0, 0, 1},
      {"third row fails", "full", {1, 16, 1, 4}, 2, 2, 3},
      {"no FLIGrabRow", "no_FLIGrabRow", {1, 16, 1, 4}, -1, 0, 0},
  };
  for (const EarlyEnd& c : cases) {
    SCOPED_TRACE(c.name);
    UseVariant(c.variant);
    Describe();
    Expose(c.window);
    if (c.failAfter >= 0) Sim().Sim().FailFunction("FLIGrabRow", -5, c.failAfter, 1);
    // Sized for the frame, at least 16 x 4, so that a frame without pixels
    // has a buffer to leave alone.
    HostBuffer buffer(std::max(c.window.Width(), 16), std::max(c.window.Height(), 4));

    ASSERT_EQ(StartReadout(buffer).Line(1), u"SUCCES");
    PollReadoutToItsEnd();
    ExpectRows(buffer, c.window, c.rowsWritten);
    EXPECT_EQ(Sim().Sim().CallCount("FLIGrabRow"), c.grabs);
  }
}

// "InitExposure" with a larger window during a readout changes the record,
// not the frame the readout fills: the row in the camera is as wide as the
// frame the readout started with, and the readout stops after it.
TEST_F(Readout, ANewExposureDuringAReadoutCannotWidenIt) {
  Describe();
  const Window window{1, 16, 1, 3};
  Expose(window);
  HostBuffer buffer(window);
  Sim().Sim().SetDelay("FLIGrabRow", 1000);
  ASSERT_EQ(StartReadout(buffer).Line(1), u"SUCCES");
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (Sim().Sim().CallsInProgress("FLIGrabRow") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  ASSERT_EQ(Ok(u"InitExposure", ExposureParameters({1, 400, 1, 300}, 0)).Line(1), u"SUCCES");
  ASSERT_EQ(Ok(u"CLOSE_Driver").Line(1), u"SUCCES");

  EXPECT_TRUE(buffer.GuardsIntact());
  const std::string log = Sim().CallLog();
  EXPECT_EQ(Sim().Sim().CallCount("FLIGrabRow"), 1) << log;
  // Every row asked of the camera is as wide as the frame it started with.
  const std::string line = "FLIGrabRow(1001,16)\n";
  size_t grabs = 0;
  for (size_t at = log.find("FLIGrabRow("); at != std::string::npos; at = log.find("FLIGrabRow(", at + 1)) {
    EXPECT_EQ(log.compare(at, line.size(), line), 0) << log.substr(at, 30);
    ++grabs;
  }
  EXPECT_EQ(grabs, 1u);
}

TEST_F(Readout, CloseDuringAReadoutWaitsForItsLastRow) {
  Describe();
  Expose(kSmall);
  HostBuffer buffer(kSmall);
  Sim().Sim().SetDelay("FLIGrabRow", 50);
  ASSERT_EQ(StartReadout(buffer).Line(1), u"SUCCES");
  EXPECT_EQ(Ok(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));

  ExpectNoCallUnderAClose();
  const std::string log = Sim().CallLog();
  EXPECT_EQ(Sim().Sim().CallCount("FLIGrabRow"), kSmall.Height());
  EXPECT_LT(LastLineOf(log, "FLIGrabRow("), LastLineOf(log, "FLIClose(")) << log;
  EXPECT_EQ(Sim().Sim().OpenDeviceCount(), 0);
  ExpectRows(buffer, kSmall, kSmall.Height());
  EXPECT_EQ(Status().Line(2), u"READOUT_COMPLETED");
}

TEST_F(Readout, CloseDuringAnExposureStopsItsTimerFirst) {
  Describe();
  Sim().Sim().HoldExposure(1);
  // A tick spends a while inside the camera library.
  Sim().Sim().SetDelay("FLIGetExposureStatus", 30);
  ASSERT_EQ(Ok(u"InitExposure", ExposureParameters(kSmall, 5000)).Line(1), u"SUCCES");
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (Sim().Sim().CallCount("FLIGetExposureStatus") < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_GE(Sim().Sim().CallCount("FLIGetExposureStatus"), 3);

  EXPECT_EQ(Ok(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));
  // Several periods later still nothing has called the library.
  std::this_thread::sleep_for(400ms);
  ExpectNoCallUnderAClose();
  const std::string log = Sim().CallLog();
  EXPECT_EQ(LastLineOf(log, "FLIClose("), log.rfind('\n', log.size() - 2) + 1) << log;
}

// A host that unloads the plug-in while a readout runs: the readout keeps
// the plug-in's code in place until its end and fills every row; the
// plug-in goes once the readout is over.
TEST_F(Readout, UnloadingThePluginDuringAReadoutLetsItFinish) {
  Describe();
  Expose(kSmall);
  HostBuffer buffer(kSmall);
  Sim().Sim().SetDelay("FLIGrabRow", 50);
  ASSERT_EQ(StartReadout(buffer).Line(1), u"SUCCES");
  UnloadPlugin();

  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (PluginLoaded() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(PluginLoaded());
  EXPECT_EQ(Sim().Sim().CallCount("FLIGrabRow"), kSmall.Height());
  EXPECT_EQ(Sim().Sim().BadHandleCallCount(), 0);
  ExpectRows(buffer, kSmall, kSmall.Height());
}

}  // namespace
}  // namespace ambrel::test
