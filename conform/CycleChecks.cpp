// CYC-*: the plug-in loaded, used, closed and unloaded again and again
// leaves the process with the threads and handles it had.
#include "conform/CheckContext.h"
#include "conform/ProcessCounters.h"
#include "conform/Text.h"

#include <vector>

namespace ambrel::conform {
namespace {

// Open, expose briefly, read out a few pixels, close: whatever works.
void ShortSession(PluginSession& session, int ccd) {
  const std::string c = "CCD#=" + std::to_string(ccd);
  const Answer listing = session.Ask("GetDriverCCD_DLLinfos");
  std::vector<std::string> setup;
  for (const std::string& line : listing.lines) {
    const std::size_t eq = line.find("=#");
    if (eq == std::string::npos || line.size() < 2 || line.back() != '#') continue;
    const std::size_t last = line.rfind('#', line.size() - 2);
    setup.push_back(line.substr(0, eq) + "=" + line.substr(last + 1, line.size() - last - 2));
  }
  if (listing.Succeeded() && session.Ask("OPEN_Driver", setup).Succeeded() &&
      session.Ask("GetCCD_infos", {c}).Succeeded()) {
    const Answer mode = session.Ask("GetClockModes", {c, "ClockMode=1"});
    const auto pre = ParseInteger(After(mode.Line(5), "PixelsPrescanX = ").value_or(""));
    const auto top = ParseInteger(After(mode.Line(6), "PixelsPrescanY = ").value_or(""));
    const long long x = pre.value_or(0) + 1, y = top.value_or(0) + 1;
    std::vector<uint16_t> pixels(4096 + 64);
    const Answer start = session.Ask(
        "InitExposure", {c, "ClockMode=1", "Exposure=0", "BinningX=1", "BinningY=1",
                         "X2=" + std::to_string(x + 7), "X1=" + std::to_string(x),
                         "Y2=" + std::to_string(y + 7), "Y1=" + std::to_string(y), "ShutterOpen=0"});
    if (start.Succeeded()) {
      for (int k = 0; k < 200 && session.Ask("CCDStatus", {c}).Line(2) != "EXPOSURE_COMPLETED"; ++k)
        SleepMilliseconds(10);
      session.Ask("CCDStatus", {c});
      session.Ask("StartReadoutCCD",
                  {c, "ImageAddress=" + std::to_string(reinterpret_cast<uintptr_t>(pixels.data()))});
      for (int k = 0; k < 500 && session.Ask("CCDStatus", {c}).Line(2) != "READOUT_COMPLETED"; ++k)
        SleepMilliseconds(10);
    }
  }
  session.Ask("CLOSE_Driver");
}

}  // namespace

void RunCycleChecks(CheckContext& context) {
  CheckReport& report = context.report;
  if (context.options.cycles <= 0) {
    report.SkipRemaining("cycles", "--cycles 0");
    return;
  }
  if (context.clock.OverBudget()) {
    report.SkipRemaining("cycles", "the time budget is used up");
    return;
  }
  // The first cycle is the warm-up: system libraries that the plug-in pulls
  // in may keep what they create for the life of the process.
  const auto cycle = [&]() {
    PluginSession session(context.options.plugin, context.ledger);
    if (session.Loaded() && session.HasExports()) ShortSession(session, context.options.ccd);
  };
  cycle();
  SleepMilliseconds(300);
  const ProcessCounts baseline = CountProcessResources();
  for (int k = 0; k < context.options.cycles; ++k) cycle();
  // Threads that end by themselves are given a moment.
  ProcessCounts after = CountProcessResources();
  for (int wait = 0; wait < 40 && (after.threads > baseline.threads || after.handles > baseline.handles); ++wait) {
    SleepMilliseconds(50);
    after = CountProcessResources();
  }
  const std::string cycles = " after " + std::to_string(context.options.cycles) + " cycles";
  if (baseline.threads < 0) report.Skip("CYC-01", "the system does not count threads");
  else report.Expect("CYC-01", after.threads <= baseline.threads, std::to_string(baseline.threads) + " threads",
                     std::to_string(after.threads) + cycles);
  if (baseline.handles < 0) report.Skip("CYC-02", "the system does not count handles");
  else report.Expect("CYC-02", after.handles <= baseline.handles, std::to_string(baseline.handles) + " handles",
                     std::to_string(after.handles) + cycles);
}

}  // namespace ambrel::conform
