// Fuzz target: the whole dispatcher. The plug-in (libAmbrel.so beside the
// target) is loaded through the host kit once for the run and never
// unloaded, as a host keeps it (its coverage counters must stay mapped). Each
// input is one session of a host with it: it picks a variant of the camera
// stand-in, the camera it simulates and the vendor calls that fail, then runs
// a sequence of command records through AskForExecuteCCDCommand (names near
// and far from the thirteen, good and bad parameters, short exposures,
// readouts into real buffers, waits for the exposure timer), and ends the
// session as a host does, with "CLOSE_Driver" until the plug-in has closed
// (a close answers FAILED while a worker still runs past its wait's limit).
//
// After every call, besides the sanitizers:
//   - LineCount lies between 1 and the answer's 18 lines, line 1 is "SUCCES"
//     or "FAILED", and every line ends within its 265 units (264 and the
//     terminator);
//   - a failure is either answered (line 2 "FAILED" and a reason) or raised
//     with a non-empty message and line 1 "FAILED"; nothing but the host
//     failure ever leaves the call;
//   - "CCDStatus" answers one of the status texts, with a progress of 0 to
//     100 during a readout.
// At the end of a session no FLIClose came while another vendor call was
// still inside the library.
//
// "StartReadoutCCD" never writes through an address from the input: its
// "ImageAddress" is a buffer of the fuzzer that holds the frame: exactly the
// frame of the last exposure this target asked for of each camera, or the
// camera's whole readout area (as "GetClockModes" describes it, which bounds
// every window) where an input's own "InitExposure" records came since.
#include "FuzzAnswerRecord.h"
#include "FuzzCamera.h"
#include "FuzzCommandBuilder.h"
#include "FuzzText.h"

#include "ambrel/Ambrel.h"
#include "hostkit/Commands.h"
#include "hostkit/Exchange.h"
#include "hostkit/FrameWindow.h"
#include "hostkit/PluginHost.h"
#include "platform/Settings.h"
#include "platform/Threads.h"
#include "platform/TextConversion.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace ambrel::fuzz {
namespace {

// Time an input may spend waiting for the exposure timer, in all.
constexpr int kWaitBudgetMs = 400;
constexpr int kMaxSteps = 40;

[[noreturn]] void Violation(const std::string& what, const std::string& details) {
  std::fprintf(stderr, "\n*** invariant violated: %s\n%s\n", what.c_str(), details.c_str());
  std::abort();
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The plug-in, loaded once for the whole run.
hostkit::PluginHost& ThePlugin() {
  static hostkit::PluginHost plugin(hostkit::PluginHost::DefaultPluginPath());
  return plugin;
}

// The cameras the protocol numbers 1 and 2.
constexpr int kCameras = 2;

// One host session with the plug-in.
class DispatcherRun {
public:
  DispatcherRun(const test::SimLibrary& sim, std::string variant)
      : sim_(sim), variant_(std::move(variant)), plugin_(ThePlugin()),
        builder_([this] { return NewPixelBuffer(); }) {}

  void Step(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange<int>(0, 15)) {
      case 0: OpenCamera(input); break;
      case 1: Wait(input); break;
      case 2: Expose(input); break;
      default: {
        const std::unique_ptr<FuzzCommandRecord> record = builder_.Build(input);
        const auto& name = record->Lines().front();
        // The frame of an exposure this target did not choose is not known.
        if (name && *name == u"InitExposure") frames_ = {};
        Execute(*record);
        break;
      }
    }
  }

  // Ends the session as a host does: "CLOSE_Driver" until it has closed
  // (each of its waits has a limit, and it answers FAILED while a worker
  // still runs), at most three times for any other failure. The next input
  // meets a closed plug-in and an empty setup key.
  void Finish() {
    sim_.Sim().ClearFaults();
    for (int failures = 0; failures < 3;) {
      Execute(*FuzzCommandBuilder::Plain(u"CLOSE_Driver"));
      if (answer_.Line(1) == u"SUCCES") break;
      if (answer_.Line(2).find(u"still running") == std::u16string_view::npos) ++failures;
    }
    if (sim_.Sim().CloseDuringCallCount() != 0)
      Violation("FLIClose came while another vendor call was inside the library", Session());
    platform::SettingsKey::DeleteTree(u"\\Software\\FLI_Cam");
    buffers_.clear();
  }

private:
  std::string Session() const { return "  variant " + variant_ + "\n" + log_; }

  // "GetDriverCCD_DLLinfos", "OPEN_Driver" and "GetCCD_infos": the way to
  // an open, described camera.
  void OpenCamera(FuzzedDataProvider& input) {
    Execute(*FuzzCommandBuilder::Plain(u"GetDriverCCD_DLLinfos"));
    Execute(*FuzzCommandBuilder::Plain(
        u"OPEN_Driver", {input.ConsumeBool() ? u"ParamSetup1=TRUE" : u"ParamSetup1=FALSE"}));
    Execute(*FuzzCommandBuilder::Plain(u"GetCCD_infos", {u"CCD#=1"}));
    if (input.ConsumeBool()) Execute(*FuzzCommandBuilder::Plain(u"GetCCD_infos", {u"CCD#=2"}));
  }

  void Wait(FuzzedDataProvider& input) {
    const int ms = std::min(input.ConsumeIntegralInRange<int>(0, 150), kWaitBudgetMs - waitedMs_);
    if (ms <= 0) return;
    waitedMs_ += ms;
    platform::SleepMs(static_cast<uint32_t>(ms));
    log_ += "  (waited " + std::to_string(ms) + " ms)\n";
  }

  // Readout mode 1 of camera `index` as "GetClockModes" describes it;
  // nothing while the camera is not described.
  std::optional<hostkit::ReadoutGeometry> Geometry(int index) {
    const hostkit::Exchange modes = Execute(*FuzzCommandBuilder::Plain(
        u"GetClockModes", {u"CCD#=" + IntToStr(index), u"ClockMode=1"}));
    return modes.Succeeded() ? hostkit::ReadoutGeometryOf(modes) : std::nullopt;
  }

  // A short exposure of a window inside readout mode 1 of the record.
  void Expose(FuzzedDataProvider& input) {
    const int index = input.ConsumeIntegralInRange<int>(1, kCameras);
    const hostkit::ReadoutGeometry mode = Geometry(index).value_or(hostkit::ReadoutGeometry{});
    const int columns = std::max(1, mode.ReadoutWidth());
    const int rows = std::max(1, mode.ReadoutHeight());
    const int x1 = input.ConsumeIntegralInRange<int>(1, columns);
    const int y1 = input.ConsumeIntegralInRange<int>(1, rows);
    const int exposure = input.ConsumeIntegralInRange<int>(0, 150);
    const hostkit::Binning binning{input.ConsumeIntegralInRange<int>(1, 3), input.ConsumeIntegralInRange<int>(1, 3)};
    const int x2 = input.ConsumeIntegralInRange<int>(x1, columns);
    const int y2 = input.ConsumeIntegralInRange<int>(y1, rows);
    hostkit::ExposureRequest request;
    request.ccd = index;
    request.milliseconds = exposure;
    request.binning = binning;
    request.window = hostkit::Window{x1, y1, x2, y2};
    request.shutterOpen = input.ConsumeIntegralInRange<int>(0, 1) == 1;
    const hostkit::Exchange started =
        Execute(*FuzzCommandBuilder::Plain(u"InitExposure", hostkit::ExposureParameters(request)));
    if (started.Succeeded()) {
      frames_[static_cast<size_t>(index - 1)] =
          static_cast<size_t>(hostkit::FrameWidth(request.window, binning.x)) *
          static_cast<size_t>(hostkit::FrameHeight(request.window, binning.y));
    }
  }

  // A buffer that holds the frame of either camera, kept until the session
  // has ended; its address as the native build reads it.
  std::u16string NewPixelBuffer() {
    size_t pixels = 0;
    for (int index = 1; index <= kCameras; ++index) {
      std::optional<size_t> frame = frames_[static_cast<size_t>(index - 1)];
      if (!frame) {
        const std::optional<hostkit::ReadoutGeometry> mode = Geometry(index);
        if (mode && mode->ReadoutWidth() > 0 && mode->ReadoutHeight() > 0)
          frame = static_cast<size_t>(mode->ReadoutWidth()) * static_cast<size_t>(mode->ReadoutHeight());
      }
      pixels = std::max(pixels, frame.value_or(0));
    }
    buffers_.push_back(std::make_unique<uint16_t[]>(pixels));
    return IntToStr(static_cast<int64_t>(reinterpret_cast<uintptr_t>(buffers_.back().get())));
  }

  hostkit::Exchange Execute(const FuzzCommandRecord& record) {
    log_ += record.Describe();
    answer_.Clear();
    std::optional<std::u16string> failure;
    try {
      failure = plugin_.Ask(record.Get(), answer_.Get());
    } catch (...) {
      Violation("an exception other than the host failure left the plug-in", Session());
    }
    const bool raised = failure.has_value();
    const std::u16string message = failure.value_or(u"");
    log_ += "  -> " + std::string(raised ? "raised \"" + Printable(message) + "\"\n" : "answered\n");
    CheckAnswer(record, raised, message);
    hostkit::Exchange exchange;
    exchange.raised = failure;
    exchange.lineCount = answer_.LineCount();
    exchange.lines = answer_.Read();
    for (int k = 1; k <= answer_.Lines(); ++k) exchange.buffers.emplace_back(answer_.Line(k));
    return exchange;
  }

  void CheckAnswer(const FuzzCommandRecord& record, bool raised, const std::u16string& message) {
    const auto fail = [&](const std::string& what) {
      Violation(what, Session() + "  answer:\n" + answer_.Describe());
    };
    const int32_t count = answer_.LineCount();
    if (count < 1 || count > FuzzAnswerRecord::kLines) fail("LineCount outside 1..18");
    for (int k = 1; k <= FuzzAnswerRecord::kLines; ++k)
      if (!answer_.Terminated(k)) fail("line " + std::to_string(k) + " longer than 264 units");
    const std::u16string_view status = answer_.Line(1);
    if (status != u"SUCCES" && status != u"FAILED") fail("line 1 is neither SUCCES nor FAILED");
    if (raised) {
      if (message.empty()) fail("a failure raised without a message");
      if (status != u"FAILED") fail("a raised failure left SUCCES in line 1");
    } else if (status == u"FAILED") {
      const std::u16string_view reason = answer_.Line(2);
      if (!StartsWith(reason, u"FAILED") || reason.size() <= 6) fail("a failure without a reason");
    }
    const auto& name = record.Lines().front();
    if (!raised && status == u"SUCCES" && name && *name == u"CCDStatus") CheckStatusAnswer(fail);
  }

  template <typename Fail>
  void CheckStatusAnswer(const Fail& fail) {
    constexpr std::u16string_view texts[] = {u"",
                                             u"Idle",
                                             u"EXPOSURE_PENDING",
                                             u"EXPOSURE_COMPLETED",
                                             u"READOUT_in_PROGRESS",
                                             u"READOUT_COMPLETED"};
    const std::u16string_view text = answer_.Line(2);
    if (std::find(std::begin(texts), std::end(texts), text) == std::end(texts))
      fail("CCDStatus answered an unknown status");
    const int32_t count = answer_.LineCount();
    if (count == 2) return;
    if (count != 3 || text != u"READOUT_in_PROGRESS") fail("CCDStatus answered a third line out of a readout");
    const std::u16string_view progress = answer_.Line(3);
    const std::u16string_view key = u"ReadoutProgression = ";
    if (!StartsWith(progress, key)) fail("CCDStatus's progress line");
    int value = 0;
    for (const char16_t c : progress.substr(key.size())) {
      if (c < u'0' || c > u'9' || value > 100) fail("CCDStatus's progress line");
      value = value * 10 + (c - u'0');
    }
    if (progress.size() == key.size() || value > 100) fail("CCDStatus's progress outside 0..100");
  }

  const test::SimLibrary& sim_;
  const std::string variant_;
  hostkit::PluginHost& plugin_;
  FuzzAnswerRecord answer_;
  FuzzCommandBuilder builder_;
  // The frame of the last exposure this target chose, per camera.
  std::array<std::optional<size_t>, kCameras> frames_;
  std::vector<std::unique_ptr<uint16_t[]>> buffers_;
  std::string log_;
  int waitedMs_ = 0;
};

}  // namespace
}  // namespace ambrel::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The settings store of this run: a folder of its own.
  std::string folder = (std::filesystem::temp_directory_path() / "ambrel-fuzz-XXXXXX").string();
  if (mkdtemp(folder.data())) setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  ambrel::fuzz::ThePlugin();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ambrel::fuzz;
  FuzzedDataProvider input(data, size);
  std::string variant;
  const ambrel::test::SimLibrary& sim = SelectCameraVariant(input, variant);
  ConfigureCamera(input, sim);
  InjectCameraFaults(input, sim);
  DispatcherRun run(sim, variant);
  const int steps = input.ConsumeIntegralInRange<int>(1, kMaxSteps);
  for (int i = 0; i < steps && input.remaining_bytes() > 0; ++i) run.Step(input);
  run.Finish();
  return 0;
}
