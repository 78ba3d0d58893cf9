// The night's sequencing: the sets of a plan (or the one set of the command
// line) taken in order in one session, from the opening through the
// cooling, each set's frames with the pause between them, to the warm-up.
// It decides what becomes of each frame: written as its type, kept as a
// failed frame, or kept apart (a flat set's trials until the median is near
// its target, flats beyond their exposure limits, saturated flats, retaken
// up to a bound); it flags saturated frames and prints how much of the set
// and of the night is left. Runs on the host's thread.
#pragma once

#include "tools/CaptureOptions.h"
#include "tools/CaptureSession.h"
#include "tools/FrameOutput.h"
#include "tools/FrameReport.h"
#include "tools/PlanFile.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::tools {

// One set as the runner takes it.
struct PlannedSet {
  CapturePlan plan;
  std::optional<FlatTarget> flatTarget;
};

// Frames a flat set with a target may keep apart before it gives up.
constexpr int kMostRejectedFlats = 10;
// Full scale of the camera's 16-bit pixels.
constexpr uint16_t kFullScale = 65535;

// How far a run got: each set's outcome, and why it stopped.
struct RunState {
  std::vector<SetOutcome> outcomes;
  int failed = 0;
  bool ended = false;  // a failed frame ended it (no --keep-going); counted in `failed`
  std::optional<std::string> failure;
  std::optional<std::string> interrupted;
  std::optional<double> biasLevel;  // the median of the last bias frame
  bool Stopped() const { return ended || failure || interrupted; }
};

// What the runner makes of a good readout of a flat set with a target.
struct FlatVerdict {
  std::string rejection;  // empty: a flat of its set
  int32_t nextExposureMs = 0;
};

// The verdict on a flat of `exposureMs` whose median is `median` ADU and
// `saturatedPercent` of whose pixels are at full scale, with the bias level
// (or none) and the tolerance in percent of the target.
FlatVerdict JudgeFlat(int32_t exposureMs, double median, double saturatedPercent, std::optional<double> bias,
                      const FlatTarget& target, double tolerancePercent, double saturationPercent);

// The share of the first `rows` rows' pixels at full scale, in percent.
double SaturatedPercent(const Image& image, int rows);

class PlanRunner {
public:
  PlanRunner(const CaptureOptions& options, CaptureSession& session, ProgressDisplay& progress,
             TranscriptWriter* trace, std::vector<PlannedSet> sets, std::string nameTemplate, std::string creator);

  // The session from the opening to the warm-up; every way out is in State().
  void Run();
  const RunState& State() const { return state_; }
  // The messages for the user that came up (notes of the session's included).
  void ShowNotes();

private:
  void TakeSet(std::size_t index);
  // Writes a frame's files and says what became of it; false when the run stops here.
  bool KeepFrame(SetOutcome& outcome, const CapturePlan& plan, FrameFileWriter& writer, const Frame& frame,
                 const std::string& label, std::optional<double> saturated);
  void FollowFlatTarget(CapturePlan& plan, int32_t next, double median, const FlatTarget& target);
  // "Left: 0:12 in the set, 1:05 in the night" after a frame.
  void PrintTimeLeft(std::size_t index, const CapturePlan& plan, int framesLeft);

  const CaptureOptions& options_;
  CaptureSession& session_;
  ProgressDisplay& progress_;
  TranscriptWriter* trace_;
  std::vector<PlannedSet> sets_;
  std::string template_;
  std::string creator_;
  OutputChoice output_;
  bool planned_;  // --plan: sets are numbered, a table ends the run
  RunState state_;
  // What a frame takes beyond its exposure (the readout, the files), as measured so far.
  std::chrono::steady_clock::duration overhead_{};
  int framesMeasured_ = 0;
};

}  // namespace ambrel::tools
