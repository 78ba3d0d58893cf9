// The plan of a night in one run (--plan FILE): sets of frames, one a line,
// taken in order with the cooler held at its set point between them.
//
//   # comments and blank lines are skipped
//   bias  count=10 bin=2
//   dark  exposure=120 count=5 bin=2
//   flat  exposure=2 count=5 bin=2 filter=Ha target=25000 min=0.2 max=20
//   light exposure=120 count=10 bin=2 window=1,1,1024,1024 filter=Ha object="M 42" delay=5
//
// A line is a frame type (bias, dark, flat, light) and KEY=VALUE fields:
// exposure (seconds), count, bin (N or NxM), window (X1,Y1,X2,Y2 as
// --window takes it), filter, object, delay (seconds between frames); a
// value holding blanks goes in double quotes. A flat set with target=ADU
// adjusts its exposure after each frame toward that median ADU, within
// min= and max= seconds (default 0.001 s and 60 s). Missing fields take the
// command line's values. Parsing keeps no state; any thread.
#pragma once

#include "tools/CapturePlan.h"

#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ambrel::tools {

// The exposure of a flat set that follows the frames' median.
struct FlatTarget {
  double medianAdu = 25000.0;
  double shortestSeconds = 0.001;
  double longestSeconds = 60.0;
};

struct PlanSet {
  int line = 0;  // where the set is written in the plan file
  FrameType type = FrameType::Light;
  std::optional<double> exposureSeconds;
  std::optional<int> count;
  std::optional<int> binX;
  std::optional<int> binY;
  std::optional<Window> window;
  std::optional<std::string> filter;
  std::optional<std::string> object;
  std::optional<double> delaySeconds;
  std::optional<FlatTarget> flatTarget;
};

// A plan file that cannot be read; the message names the line.
class PlanError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Every set of the file, with each value checked against its range; throws
// PlanError.
std::vector<PlanSet> ParsePlan(std::istream& in);

// The capture plan of one set: `base` (the command line's) with the set's
// own values.
CapturePlan PlanOfSet(const CapturePlan& base, const PlanSet& set);

}  // namespace ambrel::tools
