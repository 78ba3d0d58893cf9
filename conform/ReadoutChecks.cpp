// RDO: the light frame read out into a guarded pixel buffer, with its time
// stamp, its progress reports and the rows it wrote.
#include "conform/CheckSteps.h"
#include "conform/StepRun.h"
#include "hostkit/Commands.h"
#include "platform/Threads.h"

#include <cmath>

namespace ambrel::conform {
namespace {

// The status polls from "StartReadoutCCD" to READOUT_COMPLETED: what is
// wrong with them, or "" (with the number of progress reports).
std::string FollowReadout(StepRun& run, int& progressSeen) {
  const auto begin = StepClock::now();
  long long progress = -1;
  while (Since(begin) < 60) {
    WatchedCall s;
    const std::string status = run.Status(&s);
    if (status == "READOUT_COMPLETED")
      return s.lineCount == 2 ? "" : "READOUT_COMPLETED with LineCount " + std::to_string(s.lineCount);
    if (status != "READOUT_in_PROGRESS") return "status " + Quote(status);
    const auto text = After(s.Line(3), "ReadoutProgression = ");
    const auto n = text ? ParseInteger(*text) : std::nullopt;
    if (s.lineCount != 3 || !n || *n < 0 || *n > 100 || *n < progress)
      return "after " + std::to_string(progress) + ": " + s.Describe();
    progress = *n;
    ++progressSeen;
    platform::SleepMs(10);
  }
  return "no READOUT_COMPLETED within 60 s";
}

}  // namespace

StepEnd RunReadoutStep(StepRun& run) {
  CheckReport& r = run.report;
  SessionState& s = run.session;
  const Window& w = s.light;
  s.arena = std::make_unique<PixelArena>(static_cast<std::size_t>(w.Width()), static_cast<std::size_t>(w.Height()));
  const WatchedCall a = run.Plugin().Ask(
      "StartReadoutCCD", Utf8Lines(hostkit::ReadoutParameters(run.context.options.ccd, s.arena->Address())));
  const auto stamp = After(a.Line(2), "TimeStamp=");
  const auto jd = stamp ? ParseReal(*stamp) : std::nullopt;
  const bool started = a.Succeeded() && a.lineCount == 2;
  r.Expect(CheckId::RDO_01, started && jd && std::fabs(*jd - s.lightStartJD) < 10.0 / 86400,
           "SUCCES, TimeStamp=" + RealText(s.lightStartJD) + " within 10 s", a.Describe());
  if (!started) return StepEnd::Lost("the readout did not start (RDO-01)");

  const auto begin = StepClock::now();
  int progressSeen = 0;
  const std::string fault = FollowReadout(run, progressSeen);
  if (!fault.empty()) {
    r.Fail(CheckId::RDO_02, "READOUT_in_PROGRESS 0..100 rising, then READOUT_COMPLETED", fault);
    return StepEnd::Lost("the readout did not complete (RDO-02)");
  }
  r.Pass(CheckId::RDO_02, std::to_string(progressSeen) + " progress report(s), " + Seconds(Since(begin)));

  const std::vector<std::size_t> rows = s.arena->UnwrittenRows();
  r.Expect(CheckId::RDO_03, rows.empty(), "all " + std::to_string(w.Height()) + " rows written",
           std::to_string(rows.size()) + " row(s) left unwritten" +
               (rows.empty() ? "" : ", first row " + std::to_string(rows.front())));
  const std::size_t before = s.arena->ChangedBefore();
  const std::size_t after = s.arena->ChangedAfter();
  r.Expect(CheckId::RDO_04, before == 0 && after == 0,
           "nothing outside " + std::to_string(w.Width()) + " x " + std::to_string(w.Height()) + " pixels",
           std::to_string(before) + " pixel(s) before the buffer, " + std::to_string(after) + " after it, " +
               s.arena->DescribeAfter());
  platform::SleepMs(200);
  WatchedCall again;
  const std::string still = run.Status(&again);
  r.Expect(CheckId::RDO_05, still == "READOUT_COMPLETED" && again.lineCount == 2, "READOUT_COMPLETED, LineCount 2",
           again.Describe());
  return StepEnd::Built();
}

}  // namespace ambrel::conform
