// CYC-*: the plug-in loaded, used, closed and unloaded again and again
// leaves the process with the threads and handles it had.
#include "conform/CheckSteps.h"
#include "conform/HandleKinds.h"
#include "conform/StepRun.h"
#include "hostkit/Commands.h"
#include "hostkit/ProcessCounters.h"
#include "platform/Threads.h"
#include "conform/Text.h"

#include <vector>

namespace ambrel::conform {
namespace {

// Open, expose briefly, read out a few pixels, close: whatever works.
void ShortSession(PluginSession& session, int ccd) {
  const std::string c = "CCD#=" + std::to_string(ccd);
  const WatchedCall listing = session.Ask("GetDriverCCD_DLLinfos");
  std::vector<std::string> setup;
  for (const std::string& line : listing.lines) {
    const std::size_t eq = line.find("=#");
    if (eq == std::string::npos || line.size() < 2 || line.back() != '#') continue;
    const std::size_t last = line.rfind('#', line.size() - 2);
    setup.push_back(line.substr(0, eq) + "=" + line.substr(last + 1, line.size() - last - 2));
  }
  if (listing.Succeeded() && session.Ask("OPEN_Driver", setup).Succeeded() &&
      session.Ask("GetCCD_infos", {c}).Succeeded()) {
    const WatchedCall mode = session.Ask("GetClockModes", {c, "ClockMode=1"});
    const auto pre = ParseInteger(After(mode.Line(5), "PixelsPrescanX = ").value_or(""));
    const auto top = ParseInteger(After(mode.Line(6), "PixelsPrescanY = ").value_or(""));
    // An 8 x 8 dark frame at the first visible pixel.
    hostkit::ExposureRequest request;
    request.ccd = ccd;
    request.window.x1 = static_cast<int>(pre.value_or(0) + 1);
    request.window.y1 = static_cast<int>(top.value_or(0) + 1);
    request.window.x2 = request.window.x1 + 7;
    request.window.y2 = request.window.y1 + 7;
    request.shutterOpen = false;
    std::vector<uint16_t> pixels(4096 + 64);
    const WatchedCall start = session.Ask("InitExposure", Utf8Lines(hostkit::ExposureParameters(request)));
    if (start.Succeeded()) {
      for (int k = 0; k < 200 && session.Ask("CCDStatus", {c}).Line(2) != "EXPOSURE_COMPLETED"; ++k)
        platform::SleepMs(10);
      session.Ask("CCDStatus", {c});
      session.Ask("StartReadoutCCD", Utf8Lines(hostkit::ReadoutParameters(
                                         ccd, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pixels.data())))));
      for (int k = 0; k < 500 && session.Ask("CCDStatus", {c}).Line(2) != "READOUT_COMPLETED"; ++k)
        platform::SleepMs(10);
    }
  }
  session.Ask("CLOSE_Driver");
}

// The threads, then the handles (the thread snapshot's own handle closed
// first); under Wine the handles are probed one by one.
hostkit::ProcessCounts Counts() {
  hostkit::ProcessCounts counts;
  counts.threads = hostkit::ThreadCount();
  counts.handles = hostkit::HandleCount();
  return counts;
}

}  // namespace

StepEnd RunCycleStep(StepRun& run) {
  CheckContext& context = run.context;
  CheckReport& report = run.report;
  if (context.options.cycles <= 0) {
    report.SkipRemaining("cycles", "--cycles 0");
    return StepEnd::Built();
  }
  // The first cycle is the warm-up: system libraries that the plug-in pulls
  // in may keep what they create for the life of the process.
  const auto cycle = [&]() {
    PluginSession session(context.options.plugin, context.ledger);
    if (session.Loaded() && session.HasExports()) ShortSession(session, context.options.ccd);
  };
  cycle();
  platform::SleepMs(300);
  // Where handles are probed one by one a count takes a while: the
  // supervisor is told of it as of a call, so that it is not taken for a hang.
  const auto counted = [&]() {
    if (context.ledger.watch) context.ledger.watch->Entering("counting the process's threads and handles");
    const hostkit::ProcessCounts counts = Counts();
    if (context.ledger.watch) context.ledger.watch->Returned();
    return counts;
  };
  const hostkit::ProcessCounts baseline = counted();
  const auto kinds = [&]() {
    if (context.ledger.watch) context.ledger.watch->Entering("listing the kinds of the process's handles");
    HandleKinds found = CountHandleKinds();
    if (context.ledger.watch) context.ledger.watch->Returned();
    return found;
  };
  const HandleKinds kindsBefore = kinds();
  for (int k = 0; k < context.options.cycles; ++k) cycle();
  // Threads that end by themselves are given a moment.
  hostkit::ProcessCounts after = counted();
  for (int wait = 0; wait < 40 && (after.threads > baseline.threads || after.handles > baseline.handles); ++wait) {
    platform::SleepMs(50);
    after = counted();
  }
  const std::string cycles = " after " + std::to_string(context.options.cycles) + " cycles";
  if (baseline.threads < 0) report.Skip(CheckId::CYC_01, "the system does not count threads");
  else report.Expect(CheckId::CYC_01, after.threads <= baseline.threads, std::to_string(baseline.threads) + " threads",
                     std::to_string(after.threads) + cycles);
  if (baseline.handles < 0) {
    report.Skip(CheckId::CYC_02, "the system does not count handles");
  } else if (after.handles <= baseline.handles) {
    report.Pass(CheckId::CYC_02);
  } else {
    // Where the system tells the kinds of handles, the ones gained are named.
    const std::string gained = KindsGained(kindsBefore, kinds());
    report.Fail(CheckId::CYC_02, std::to_string(baseline.handles) + " handles",
                std::to_string(after.handles) + cycles +
                    (gained.empty() ? std::string() : ", " + std::to_string(after.handles - baseline.handles) +
                                                          " more: " + gained));
  }
  return StepEnd::Built();
}

}  // namespace ambrel::conform
