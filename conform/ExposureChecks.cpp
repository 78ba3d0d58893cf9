// EXP and ABT: an abort with nothing to abort, a light and a dark frame
// from "InitExposure" to their collection with their status sequence and
// timing, and an exposure aborted midway.
#include "conform/CheckSteps.h"
#include "conform/StepRun.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cmath>

namespace ambrel::conform {
namespace {

// The checks one exposure reports: the light frame's four, or the dark
// frame's one for all.
struct ExposureChecks {
  CheckId start, pending, timing, collected;
};
constexpr ExposureChecks kLight = {CheckId::EXP_01, CheckId::EXP_02, CheckId::EXP_03, CheckId::EXP_04};
// With one id in all four places, Expose can report several results to EXP_05 in a single run.
constexpr ExposureChecks kDark = {CheckId::EXP_05, CheckId::EXP_05, CheckId::EXP_05, CheckId::EXP_05};

// An exposure that would not end: cancelled, so the camera can be closed.
void AbortLeftover(StepRun& run) {
  // The two polls use up what an abort leaves behind, EXPOSURE_COMPLETED and then Idle, the
  // sequence RunAbortStep expects. Their answers are dropped, as this is cleanup and not a check.
  run.Plugin().Ask("AbortExposure", {run.ccd});
  run.Status();
  run.Status();
}

// One exposure from "InitExposure" to its collection; true when it was
// collected ("Idle").
bool Expose(StepRun& run, const Window& w, double seconds, bool light) {
  CheckReport& r = run.report;
  const ExposureChecks& ids = light ? kLight : kDark;
  const long long ms = std::llround(seconds * 1000);
  const WatchedCall a = run.Plugin().Ask("InitExposure", ExposureRequest(run.context.options.ccd, ms, w, light));
  if (!(a.Succeeded() && a.lineCount == 1)) {
    r.Fail(ids.start, "SUCCES, LineCount 1", a.Describe());
    return false;
  }
  // The clock starts once InitExposure has returned, so time spent inside that call is not counted
  // and an exposure can measure slightly short.
  const auto begin = StepClock::now();
  r.Pass(ids.start, std::to_string(ms) + " ms, " + std::to_string(w.Width()) + " x " + std::to_string(w.Height()));

  const std::string first = run.Status();
  // A very short exposure may already be over at the first poll.
  const bool firstOk = first == "EXPOSURE_PENDING" || (seconds < 0.2 && first == "EXPOSURE_COMPLETED");
  r.Expect(ids.pending, firstOk, "EXPOSURE_PENDING", Quote(first));

  std::string status = first;
  // Only changes of status are added, so a long run of EXPOSURE_PENDING polls shows up once in the
  // failure text.
  std::vector<std::string> seen = {first};
  const double limit = seconds + run.context.options.tolerance;
  // Polling goes on for a second past the limit so that a late end can be measured and not just
  // reported as missing. With 1.0 s requested and a tolerance of 0.5 s, the limit is 1.5 s and
  // polling lasts until about 2.5 s; an end at 1.8 s fails as 0.3 s past the tolerance.
  while (status == "EXPOSURE_PENDING" && Since(begin) < limit + 1.0) {
    platform::SleepMs(20);
    status = run.Status();
    if (status != seen.back()) seen.push_back(status);
  }
  const double done = Since(begin);
  if (status != "EXPOSURE_COMPLETED") {
    r.Fail(ids.timing, "EXPOSURE_COMPLETED within " + Seconds(limit),
           "statuses " + JoinQuoted(seen) + " after " + Seconds(done) + ", " + Seconds(done - limit) +
               " past the latest end");
    AbortLeftover(run);
    return false;
  }
  // 50 ms of slack allow for the clock's late start: for a 1.0 s request, 0.96 s passes and 0.93 s
  // fails.
  if (done < seconds - 0.05)
    r.Fail(ids.timing, "EXPOSURE_COMPLETED between " + Seconds(seconds) + " and " + Seconds(limit),
           "after " + Seconds(done) + ", " + Seconds(seconds - done) + " before the requested time");
  else if (done > limit)
    r.Fail(ids.timing, "EXPOSURE_COMPLETED between " + Seconds(seconds) + " and " + Seconds(limit),
           "after " + Seconds(done) + ", " + Seconds(done - limit) + " past the tolerance");
  else
    r.Pass(ids.timing, "completed after " + Seconds(done) + " of " + Seconds(seconds));

  // The poll that returned EXPOSURE_COMPLETED has already collected the exposure, so the next
  // answer must be Idle. The second poll, 300 ms later, shows whether Idle lasts.
  WatchedCall next;
  const std::string after = run.Status(&next);
  platform::SleepMs(300);
  const std::string later = run.Status();
  r.Expect(ids.collected, after == "Idle" && next.lineCount == 2 && later == "Idle",
           "EXPOSURE_COMPLETED once, then Idle, Idle",
           "then " + Quote(after) + " (LineCount " + std::to_string(next.lineCount) + "), " + Quote(later));
  // Looser than the check above: a repeated EXPOSURE_COMPLETED fails that check but still counts
  // as collected here, so RunLightStep does not report its step as lost over it.
  return after == "Idle" || after == "EXPOSURE_COMPLETED";
}

}  // namespace

// A refusal is the passing answer here, and it must come back as two lines, not as a raised
// failure. The step needs a camera with no exposure in progress.
StepEnd RunAbortIdleStep(StepRun& run) {
  const WatchedCall a = run.Plugin().Ask("AbortExposure", {run.ccd});
  run.report.Expect(CheckId::ABT_01,
                    !a.raised && a.lineCount == 2 && a.Line(1) == "FAILED" && a.Line(2) == "FAILED no exposures pending",
                    "FAILED, \"FAILED no exposures pending\"", a.Describe());
  return StepEnd::Built();
}

StepEnd RunLightStep(StepRun& run) {
  SessionState& s = run.session;
  s.light = SmallWindow(s.modeList.front(), 64, 48, 2);
  // Taken before InitExposure is asked, so it lies slightly ahead of the real start. Window and
  // time stay in the session even when the exposure fails.
  s.lightStartJD = JulianDateNow();
  if (!Expose(run, s.light, std::min(1.0, run.context.options.maxExposure), true))
    return StepEnd::Lost("the exposure was not collected");
  return StepEnd::Built();
}

StepEnd RunDarkStep(StepRun& run) {
  // The result is ignored: unlike the light frame, a dark frame that fails shows in the report but
  // does not make the step lost. modeList must not be empty, as its front entry is used unchecked.
  Expose(run, SmallWindow(run.session.modeList.front(), 40, 30, 1), std::min(0.5, run.context.options.maxExposure),
         false);
  return StepEnd::Built();
}

StepEnd RunAbortStep(StepRun& run) {
  CheckReport& r = run.report;
  const double request = std::min(3.0, run.context.options.maxExposure);
  if (request < 0.3) {
    r.Skip(CheckId::ABT_02, "--max-exposure leaves no time to abort");
    r.Skip(CheckId::ABT_03, "--max-exposure leaves no time to abort");
    return StepEnd::Built();
  }
  const Window w = SmallWindow(run.session.modeList.front(), 16, 16, 1);
  const WatchedCall a =
      run.Plugin().Ask("InitExposure", ExposureRequest(run.context.options.ccd, std::llround(request * 1000), w, true));
  if (!a.Succeeded()) {
    r.Fail(CheckId::ABT_02, "an exposure to abort", "InitExposure: " + a.Describe());
    r.NotRun(CheckId::ABT_03, "not run: no exposure to abort (ABT-02)");
    return StepEnd::Built();
  }
  const auto begin = StepClock::now();
  // Waits a third of the request, at most 1 s, so the abort falls well inside the exposure: 3.0 s
  // gives a wait of 1.0 s, 0.6 s one of 0.2 s.
  platform::SleepMs(static_cast<uint32_t>(std::min(1.0, request / 3) * 1000));
  // The times before and after the call bracket the moment of the abort, which cannot be read
  // directly.
  const double before = Since(begin);
  const WatchedCall abort = run.Plugin().Ask("AbortExposure", {run.ccd});
  const double after = Since(begin);
  // A missing or unreadable TimeDone becomes -1, which fails because least is never below 0, and
  // gets no distance in the text.
  const long long done = ParseInteger(After(abort.Line(2), "TimeDone = ").value_or("")).value_or(-1);
  // With before at 1.0 s and after at 1.02 s, TimeDone may be 250 to 1270 ms. With before at 0.1
  // s, low is -110 and least becomes 0.
  const long long low = std::llround(before * 1000 * 0.4) - 150;
  const long long high = std::llround(after * 1000) + 250;
  const long long least = std::max(0LL, low);
  // How far TimeDone lies outside the time that can have passed.
  const std::string off = done < 0 ? std::string()
                          : done < least ? ": " + std::to_string(least - done) + " ms short of the least"
                          : done > high  ? ": " + std::to_string(done - high) + " ms past the most"
                                         : std::string();
  r.Expect(CheckId::ABT_02, abort.Succeeded() && abort.lineCount == 2 && done >= least && done <= high,
           "SUCCES, TimeDone = " + std::to_string(least) + ".." + std::to_string(high) + " (the abort came " +
               std::to_string(std::llround(before * 1000)) + ".." + std::to_string(std::llround(after * 1000)) +
               " ms after the start)",
           abort.Describe() + off);
  WatchedCall first;
  const std::string one = run.Status(&first);
  const std::string two = run.Status();
  r.Expect(CheckId::ABT_03, one == "EXPOSURE_COMPLETED" && two == "Idle", "EXPOSURE_COMPLETED, then Idle",
           Quote(one) + ", " + Quote(two));
  // Still pending means the abort did not take hold; it is cancelled again so the exposure does
  // not run on into whatever follows.
  if (one == "EXPOSURE_PENDING") AbortLeftover(run);
  return StepEnd::Built();
}

}  // namespace ambrel::conform
