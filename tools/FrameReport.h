// What the capture tool prints of a night on standard output: the camera,
// each frame's headline facts and files, the time left, and the table of
// the sets at the end. Paths are printed with the system's own separators.
// Host's thread only (it writes std::cout).
#pragma once

#include "tools/CaptureSession.h"
#include "tools/FrameMeasures.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::tools {

// What became of one set of frames, for the table.
struct SetOutcome {
  std::string type;
  int wanted = 0;
  int written = 0;    // good frames written as the set's type
  int failed = 0;
  int rejected = 0;   // good readouts kept apart: a flat's trials, beyond its limits or saturated
  int saturated = 0;  // frames flagged saturated, written or kept apart
  std::string firstFile;
  std::string lastFile;
};

// A message for the user on standard error: "ambrel-capture: MESSAGE".
void Report(const std::string& message);

// `path` with the system's own separators ("out\\a.fits" on Windows).
std::string ShownPath(const std::string& path);

// "1:05" for 65 s, "1:02:05" past the hour.
std::string DurationText(std::chrono::seconds duration);

void PrintCamera(const OpenedCamera& camera);

// `label` names the frame: "Frame 3 of 10", "Set 2, frame 3 of 10";
// `saturated`: the share of pixels at full scale, when it passes the
// threshold.
void PrintFrame(const std::string& label, const Frame& frame, const std::vector<std::string>& files,
                std::optional<double> saturated);

void PrintSummary(const std::vector<SetOutcome>& sets);

}  // namespace ambrel::tools
