// RDO: the light frame read out into a guarded pixel buffer, with its time
// stamp, its progress reports and the rows it wrote, and a second start
// while it runs that must be refused.
#include "conform/CheckSteps.h"
#include "conform/StepRun.h"
#include "hostkit/Commands.h"
#include "platform/Threads.h"

#include <cmath>
#include <optional>
#include <vector>

namespace ambrel::conform {
namespace {

// The second start must return exactly these three lines to count as refused.
const std::vector<std::string> kDefaultAnswer = {"FAILED", "FAILED Command not implemented", "0"};

// The status polls from "StartReadoutCCD" to READOUT_COMPLETED, the first
// of them given: what is wrong with them, or "" (with the number of
// progress reports).
std::string FollowReadout(StepRun& run, WatchedCall s, int& progressSeen) {
  const auto begin = StepClock::now();
  long long progress = -1;
  for (bool first = true; Since(begin) < 60; first = false) {
    // The first pass judges the poll the caller already took; later passes poll again into s. A
    // call that did not return normally gives a text in angle brackets, which matches no status
    // and ends the loop as a fault.
    std::string status = first ? (s.raised || s.unwound ? "<" + s.Describe() + ">" : s.Line(2)) : run.Status(&s);
    if (status == "READOUT_COMPLETED")
      return s.lineCount == 2 ? "" : "READOUT_COMPLETED with LineCount " + std::to_string(s.lineCount);
    if (status != "READOUT_in_PROGRESS") return "status " + Quote(status);
    const auto text = After(s.Line(3), "ReadoutProgression = ");
    const auto n = text ? ParseInteger(*text) : std::nullopt;
    // Progress may repeat but not fall: 40, 40, 70 passes, while 30 after 40 is reported as "after
    // 40: ...". Starting from -1 lets a first report of 0 through.
    if (s.lineCount != 3 || !n || *n < 0 || *n > 100 || *n < progress)
      return "after " + std::to_string(progress) + ": " + s.Describe();
    progress = *n;
    ++progressSeen;
    platform::SleepMs(10);
  }
  return "no READOUT_COMPLETED within 60 s";
}

// How far the time stamp lies from the start of the exposure as the
// checker saw it (before "InitExposure" was sent).
std::string StampOffset(double stampJD, double startJD) {
  // Julian dates count days, so the difference is multiplied by 86400: 0.00002 days is printed as
  // "1.728 s after the exposure's start".
  const double seconds = (stampJD - startJD) * 86400;
  return Seconds(std::fabs(seconds)) + (seconds < 0 ? " before" : " after") + " the exposure's start";
}

}  // namespace

// Needs the shared plug-in load and a light frame already exposed, whose window and start time the
// session holds. The checks run in a fixed order, since the buffers can be judged only after the
// readout has completed. If the readout does not start or does not complete, the step ends as lost
// and the later checks get no result here.
StepEnd RunReadoutStep(StepRun& run) {
  CheckReport& r = run.report;
  SessionState& s = run.session;
  const Window& w = s.light;
  const auto width = static_cast<std::size_t>(w.Width()), height = static_cast<std::size_t>(w.Height());
  // Sizes are in binned pixels: a window 200 unbinned pixels wide at binning 2 needs a buffer 100
  // wide.
  s.arena = std::make_unique<PixelArena>(width, height);
  s.secondArena = std::make_unique<PixelArena>(width, height);
  const int ccd = run.context.options.ccd;
  const WatchedCall a =
      run.Plugin().Ask("StartReadoutCCD", Utf8Lines(hostkit::ReadoutParameters(ccd, s.arena->Address())));
  const auto stamp = After(a.Line(2), "TimeStamp=");
  const auto jd = stamp ? ParseReal(*stamp) : std::nullopt;
  const bool started = a.Succeeded() && a.lineCount == 2;
  // The 0 only keeps the arithmetic defined; without a parsed stamp onTime is false whatever the
  // difference. The tolerance is ten seconds expressed in days, in either direction.
  const double stampJD = jd.value_or(0);
  const bool onTime = jd.has_value() && std::fabs(stampJD - s.lightStartJD) < 10.0 / 86400;
  if (started && onTime)
    r.Pass(CheckId::RDO_01, a.Line(2) + ", " + StampOffset(stampJD, s.lightStartJD));
  else
    r.Fail(CheckId::RDO_01, "SUCCES, TimeStamp=" + RealText(s.lightStartJD) + " within 10 s",
           a.Describe() + (jd ? ": " + StampOffset(stampJD, s.lightStartJD) : std::string()));
  if (!started) return StepEnd::Lost("the readout did not start (RDO-01)");

  // While the readout runs, a second start into a buffer of its own.
  WatchedCall poll;
  // The second start is sent only if this poll shows the readout running, as otherwise there is
  // nothing to refuse it. The same poll is then handed to FollowReadout, so its progress report is
  // judged and counted as well.
  const std::string running = run.Status(&poll);
  std::optional<WatchedCall> second;
  if (running == "READOUT_in_PROGRESS")
    second = run.Plugin().Ask("StartReadoutCCD", Utf8Lines(hostkit::ReadoutParameters(ccd, s.secondArena->Address())));

  const auto begin = StepClock::now();
  int progressSeen = 0;
  const std::string fault = FollowReadout(run, poll, progressSeen);
  if (!fault.empty()) {
    r.Fail(CheckId::RDO_02, "READOUT_in_PROGRESS 0..100 rising, then READOUT_COMPLETED", fault);
    return StepEnd::Lost("the readout did not complete (RDO-02)");
  }
  r.Pass(CheckId::RDO_02, std::to_string(progressSeen) + " progress report(s), " + Seconds(Since(begin)));

  // The buffer is read only after READOUT_COMPLETED, because until then the plug-in's thread may
  // still be writing. A row written in part does not count as unwritten.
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
  // Polls once more after a pause, to see that the completed status stays and does not fall back
  // to another one.
  platform::SleepMs(200);
  WatchedCall again;
  const std::string still = run.Status(&again);
  r.Expect(CheckId::RDO_05, still == "READOUT_COMPLETED" && again.lineCount == 2, "READOUT_COMPLETED, LineCount 2",
           again.Describe());

  // Skipped rather than failed: a readout that ends before the first poll gives no chance to test
  // the refusal.
  if (!second) {
    r.Skip(CheckId::RDO_06, "the readout was over at the first poll (" + Quote(running) +
                                "): no readout ran to refuse a second start");
    return StepEnd::Built();
  }
  const bool refused = !second->raised && !second->unwound && second->lineCount == 3 && second->lines == kDefaultAnswer;
  // Counts rows with at least one changed pixel: at a height of 100 with 97 untouched rows, 3 were
  // streamed. Judging the second buffer this late also catches rows written well after the
  // refusal.
  const std::size_t streamed = height - s.secondArena->UnwrittenRows().size();
  const std::size_t outside = s.secondArena->ChangedBefore() + s.secondArena->ChangedAfter();
  r.Expect(CheckId::RDO_06, refused && streamed == 0 && outside == 0,
           "the default answer while the first readout ran, and nothing in the second buffer",
           second->Describe() + "; the second buffer got " + std::to_string(streamed) + " of " +
               std::to_string(height) + " rows" +
               (outside ? " and " + std::to_string(outside) + " pixel(s) around it" : std::string()));
  return StepEnd::Built();
}

}  // namespace ambrel::conform
