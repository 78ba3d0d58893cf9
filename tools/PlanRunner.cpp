/*
 * Runs the sets of a night through one capture session and steers the exposure of flats with a
 * target. Run opens the session, tries each set's frame settings, cools, and hands the sets one by
 * one to TakeSet. There a readout is measured, judged by JudgeFlat if the set has a target, filed
 * by KeepFrame, and then used to set the next exposure and to estimate the time left. The outcome
 * gathers in state_, whose Stopped() ends both the loop over the sets and the loop over the
 * frames; the bias level kept there passes from one set to later ones.
 */
#include "tools/PlanRunner.h"

#include "hostkit/StopSignal.h"
#include "tools/FrameMeasures.h"
#include "tools/PreFlight.h"
#include "tools/SetNames.h"
#include "tools/Text.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace ambrel::tools {

namespace {

using Clock = std::chrono::steady_clock;

// Rounds to the nearest millisecond but never below 1, so 0.0004 s becomes 1 ms instead of an
// exposure of zero.
int32_t Milliseconds(double seconds) { return std::max<int32_t>(1, static_cast<int32_t>(std::llround(seconds * 1000.0))); }

}  // namespace

double SaturatedPercent(const Image& image, int rows) {
  // Clamping the row count keeps the range passed to std::count inside the frame and leaves out
  // the rows that were not delivered; with no rows the share is 0, which avoids a division by
  // zero.
  const std::size_t pixels = static_cast<std::size_t>(std::clamp(rows, 0, image.height)) * static_cast<std::size_t>(image.width);
  if (pixels == 0) return 0.0;
  const auto full = std::count(image.pixels.begin(), image.pixels.begin() + static_cast<std::ptrdiff_t>(pixels), kFullScale);
  return 100.0 * static_cast<double>(full) / static_cast<double>(pixels);
}

// Gives both an acceptance and a next exposure. The branches are tried in order: saturation, then
// closeness to the target, then the two exposure limits, then an ordinary trial. The next exposure
// is set even for an accepted flat.
FlatVerdict JudgeFlat(int32_t exposureMs, double median, double saturatedPercent, std::optional<double> bias,
                      const FlatTarget& target, double tolerancePercent, double saturationPercent) {
  // Without a bias level the whole median counts as light. At 2 s, with a median of 13000, a bias
  // of 1000 and a target of 25000, the level is 12000 and the exposure needed is 2 * 24000 / 12000
  // = 4 s; with no bias it would be about 3.85 s.
  const double offset = bias.value_or(0.0);
  const double level = median - offset;
  const double seconds = exposureMs / 1000.0;
  // In proportion to the level above the bias; a level of nothing doubles.
  const double needed = level > 1.0 ? seconds * (target.medianAdu - offset) / level : seconds * 2.0;
  double next = std::clamp(needed, target.shortestSeconds, target.longestSeconds);
  FlatVerdict verdict;
  // Tested before the target, so a flat whose median is on target is still rejected when too many
  // of its pixels are at full scale.
  if (saturatedPercent > saturationPercent) {
    // A saturated median tells only that the light is too much: at least halved.
    next = std::clamp(std::min(needed, seconds / 2.0), target.shortestSeconds, target.longestSeconds);
    verdict.rejection = "saturated, " + Format("%.2f", saturatedPercent) + " % of the pixels at full scale";
  } else if (std::fabs(median - target.medianAdu) <= tolerancePercent / 100.0 * target.medianAdu) {
    // A flat of its set; the next one still follows the light, which changes
    // through a twilight.
  } else if (needed > target.longestSeconds && seconds >= target.longestSeconds) {
    // Reached only once the longest exposure has been used. With max=60, a need of 150 s after a
    // 30 s frame is still a trial and the next one is clamped to 60 s; the same need after a 60 s
    // frame ends up here.
    verdict.rejection = "median " + Format("%.0f", median) + " ADU would need " + Format("%.3g", needed) +
                        " s, beyond max=" + Format("%g", target.longestSeconds) + " s";
  } else if (needed < target.shortestSeconds && seconds <= target.shortestSeconds) {
    verdict.rejection = "median " + Format("%.0f", median) + " ADU would need " + Format("%.3g", needed) +
                        " s, below min=" + Format("%g", target.shortestSeconds) + " s";
  } else {
    verdict.rejection = "trial exposure: median " + Format("%.0f", median) + " ADU, not within " +
                        Format("%g", tolerancePercent) + " % of the target " + Format("%.0f", target.medianAdu) + " ADU";
  }
  verdict.nextExposureMs = Milliseconds(next);
  return verdict;
}

PlanRunner::PlanRunner(const CaptureOptions& options, CaptureSession& session, ProgressDisplay& progress,
                       TranscriptWriter* trace, std::vector<PlannedSet> sets, std::string nameTemplate,
                       std::string creator)
    : options_(options),
      session_(session),
      progress_(progress),
      trace_(trace),
      sets_(std::move(sets)),
      template_(std::move(nameTemplate)),
      creator_(std::move(creator)),
      output_{options.png, options.raw},
      planned_(options.planFile.has_value()) {
  // One outcome for each set, in the same order, because TakeSet finds both by the same index.
  for (const PlannedSet& set : sets_)
    state_.outcomes.push_back(SetOutcome{FrameTypeWord(set.plan.type), set.plan.count, 0, 0, 0, 0, {}, {}});
}

void PlanRunner::ShowNotes() {
  for (const std::string& note : session_.notes) Report(note);
  // Emptied after reporting, so that the next call prints only notes that have come up since.
  session_.notes.clear();
}

// Needs at least one set, as the first one opens the session. Exceptions end here as text in
// state_, and what was counted up to then stays.
void PlanRunner::Run() {
  try {
    session_.Open(sets_.front().plan);
    PrintCamera(session_.Camera());
    // The camera's word on each set's binning and window before any cooling wait.
    for (const PlannedSet& set : sets_) {
      // TryFrameSettings takes no argument and works on the set made current here. The loop leaves
      // the last set current, so TakeSet has to call UseSet again for its own.
      session_.UseSet(set.plan);
      session_.TryFrameSettings();
    }
    // The cooler goes to its set point once and holds it between the sets.
    if (options_.plan.cooling.setPoint) session_.Cool();
    for (std::size_t s = 0; s < sets_.size() && !state_.Stopped(); ++s) TakeSet(s);
    // A run ended by a failed frame without keepGoing still warms up, since `ended` is not tested;
    // an interruption or a failure skips the warm-up.
    if (!state_.interrupted && !state_.failure && options_.plan.cooling.warmUp) {
      if (const auto note = session_.WarmUp()) Report(*note);
    }
  } catch (const SessionInterrupted& stop) {
    state_.interrupted = stop.what();
  } catch (const std::exception& error) {
    state_.failure = error.what();
  }
}

// `plan` is TakeSet's own copy. Changing it alone would not reach the camera session, since
// TakeFrame takes no plan; UseSet passes the new exposure on.
void PlanRunner::FollowFlatTarget(CapturePlan& plan, int32_t next, double median, const FlatTarget& target) {
  if (next == plan.exposureMs) return;
  std::cout << "Flat:     median " << Format("%.0f", median) << " ADU, target " << Format("%.0f", target.medianAdu)
            << " ADU: the next exposure " << Format("%g", next / 1000.0) << " s\n" << std::flush;
  plan.exposureMs = next;
  session_.UseSet(plan);
}

// Estimates from the mean overhead per measured frame; the early return guards that division.
void PlanRunner::PrintTimeLeft(std::size_t index, const CapturePlan& plan, int framesLeft) {
  if (framesMeasured_ == 0) return;
  const Clock::duration overhead = overhead_ / framesMeasured_;
  // The current set is recognised by its address. It still has a pause before each frame left,
  // while a set not yet begun has none before its first. For 3 frames of 120 s with 5 s overhead
  // and 5 s delay, that is 390 s in the current set and 385 s in a later one.
  const auto setTime = [&](const CapturePlan& set, int frames) {
    if (frames <= 0) return Clock::duration{};
    return frames * (std::chrono::milliseconds(set.exposureMs) + overhead) + (frames - (&set == &plan ? 0 : 1)) * set.delay;
  };
  const Clock::duration set = setTime(plan, framesLeft);
  Clock::duration night = set;
  for (std::size_t s = index + 1; s < sets_.size(); ++s) night += setTime(sets_[s].plan, sets_[s].plan.count);
  if (!planned_ && framesLeft == 0) return;
  // To the second, and at least one while anything is left.
  const auto seconds = [](Clock::duration d) {
    const auto rounded = std::chrono::round<std::chrono::seconds>(d);
    return d > Clock::duration::zero() ? std::max(rounded, std::chrono::seconds(1)) : std::chrono::seconds(0);
  };
  std::cout << "Left:     " << DurationText(seconds(set)) << " in the set";
  if (planned_) std::cout << ", " << DurationText(seconds(night)) << " in the night";
  std::cout << '\n' << std::flush;
}

// Files the frame and counts it before looking at write failures, so a frame that was partly
// written is still counted and its first file named in the message.
bool PlanRunner::KeepFrame(SetOutcome& outcome, const CapturePlan& plan, FrameFileWriter& writer, const Frame& frame,
                           const std::string& label, std::optional<double> saturated) {
  // The fields of this frame: a flat set's exposure moves.
  const WrittenFiles written = writer.Write(FieldsOf(plan), FramePieces(frame, output_, creator_));
  if (trace_)
    for (const std::string& file : written.files) trace_->Comment("wrote " + file);
  std::string title = label;
  title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
  PrintFrame(title, frame, written.files, saturated);
  const bool apart = frame.Good() && !frame.facts.rejection.empty();
  if (saturated) ++outcome.saturated;
  // Flats kept apart stay out of the set's first and last file names; failed frames that were
  // written are included.
  if (!written.files.empty() && !apart) {
    if (outcome.firstFile.empty()) outcome.firstFile = written.files.front();
    outcome.lastFile = written.files.front();
  }
  if (!frame.Good()) {
    ++state_.failed;
    ++outcome.failed;
  } else if (apart) {
    ++outcome.rejected;
  } else if (!written.files.empty()) {
    ++outcome.written;
  }
  if (!written.failure.empty()) {
    state_.failure = written.failure + (written.files.empty() ? "; " + label + " is lost"
                                                              : "; " + label + " is in " + ShownPath(written.files.front()));
    return false;
  }
  if (!frame.Good()) {
    Report(label + " failed: " + frame.facts.failure + "; kept as " + ShownPath(written.files.front()));
    // Without keepGoing a failed frame ends the whole run, not only its set.
    state_.ended = !plan.keepGoing;
    return plan.keepGoing;
  }
  if (apart) Report(label + " kept apart (" + frame.facts.rejection + ") as " + ShownPath(written.files.front()) + "; taken again");
  return true;
}

void PlanRunner::TakeSet(std::size_t index) {
  // A copy, so that following a flat target leaves the planned exposure in sets_ as it was.
  CapturePlan plan = sets_[index].plan;
  const std::optional<FlatTarget>& flatTarget = sets_[index].flatTarget;
  SetOutcome& outcome = state_.outcomes[index];
  session_.UseSet(plan);
  FrameNamer namer(options_.outputDir, template_, options_.overwrite, plan.count, FramePatterns());
  FrameFileWriter writer(options_.outputDir, namer, options_.overwrite);
  // Frames kept apart have their own namer and patterns, so they do not use up the names of the
  // set's accepted frames.
  FrameNamer apartNamer(options_.outputDir, template_, options_.overwrite, kMostRejectedFlats, RejectedPatterns());
  FrameFileWriter apartWriter(options_.outputDir, apartNamer, options_.overwrite);
  const std::string setLabel = planned_ ? "set " + std::to_string(index + 1) + ", " : std::string();
  if (planned_) {
    std::cout << "Set " << index + 1 << " of " << sets_.size() << ": " << plan.count << " x "
              << FrameTypeWord(plan.type) << " of " << Format("%g", plan.exposureMs / 1000.0) << " s, binning "
              << plan.binX << "x" << plan.binY << '\n' << std::flush;
  }
  int k = 1;        // the frame of the set being taken
  int tries = 0;    // readouts for frame k
  bool first = true;
  while (k <= plan.count && !state_.Stopped()) {
    // The pause also comes before a retaken frame, not only between numbered ones.
    if (!first) session_.Pause(plan.delay);
    first = false;
    ++tries;
    std::string label = setLabel + "frame " + std::to_string(k) + " of " + std::to_string(plan.count);
    if (tries > 1) label += " (try " + std::to_string(tries) + ")";
    progress_.Frame(label);
    const Window& window = session_.FrameWindow();
    const uint64_t needed = FrameBytes(FrameWidth(window, plan.binX), FrameHeight(window, plan.binY), output_);
    // Checked before each exposure, as the room shrinks with every frame written.
    if (const auto noRoom = SpaceProblem(options_.outputDir, needed)) {
      state_.failure = *noRoom + "; no exposure taken";
      break;
    }
    const Clock::time_point begun = Clock::now();
    Frame frame;
    try {
      frame = session_.TakeFrame();
    } catch (const ExposureNotStarted& lost) {
      // Notes are shown before a possible rethrow, so they precede the error. With keepGoing the
      // frame counts as failed and is not retried.
      ShowNotes();
      if (!plan.keepGoing) throw;
      ++state_.failed;
      ++outcome.failed;
      Report(label + " failed: " + lost.what() + "; going on with the next");
      ++k;
      tries = 0;
      continue;
    }
    ShowNotes();
    // Must run before FollowFlatTarget changes plan.exposureMs, as the exposure just taken is what
    // has to be subtracted.
    overhead_ += Clock::now() - begun - std::chrono::milliseconds(plan.exposureMs);
    ++framesMeasured_;
    std::optional<double> saturated;
    std::optional<FlatVerdict> verdict;
    std::optional<PixelStatistics> pixels;
    if (frame.Good()) {
      pixels = MeasurePixels(frame.image, frame.facts.rowsReceived);
      const double share = SaturatedPercent(frame.image, frame.facts.rowsReceived);
      if (share > options_.saturatedShare) saturated = share;
      if (pixels && flatTarget) {
        verdict = JudgeFlat(plan.exposureMs, pixels->median, share, state_.biasLevel, *flatTarget,
                            options_.flatTolerance, options_.saturatedShare);
        // KeepFrame reads the rejection from the frame's facts, so it has to be set before that
        // call and before the writer is chosen.
        frame.facts.rejection = verdict->rejection;
      }
    }
    const bool keptApart = frame.Good() && !frame.facts.rejection.empty();
    if (!KeepFrame(outcome, plan, keptApart ? apartWriter : writer, frame, label, saturated)) break;
    const bool apart = keptApart;
    // Kept across sets: JudgeFlat subtracts it for flats taken later, so a bias set helps only the
    // flat sets that follow it.
    if (frame.Good() && pixels && plan.type == FrameType::Bias) state_.biasLevel = pixels->background;
    // The bound counts rejections over the whole set, not per frame. Giving up at frame 3 of 5
    // counts 3 flats as lost, and moving k past the count ends this set while the night goes on.
    if (apart && outcome.rejected >= kMostRejectedFlats) {
      const int lost = plan.count - k + 1;
      state_.failed += lost;
      outcome.failed += lost;
      Report(setLabel + std::to_string(outcome.rejected) + " flats kept apart, none near the target: " +
             std::to_string(lost) + " of the set's flats not taken");
      k = plan.count + 1;
    } else if (!apart) {
      ++k;
      tries = 0;
    }
    if (verdict && k <= plan.count) FollowFlatTarget(plan, verdict->nextExposureMs, pixels->median, *flatTarget);
    PrintTimeLeft(index, plan, plan.count - k + 1);
    // Tested after the frame has been filed, so a stop request does not cost a finished readout.
    if (hostkit::StopCount() > 0) state_.interrupted = "after the readout of " + label;
  }
  progress_.Frame(std::string());
}

}  // namespace ambrel::tools
