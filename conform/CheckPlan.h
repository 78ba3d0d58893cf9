// The plan of a run: one table of the steps a worker carries out, in the
// order of a run, each with the checks it reports, the steps whose state
// it needs (a listed camera, an open camera, its description, its readout
// modes, a collected exposure), where it runs and the function that runs
// it. The worker follows the table (conform/StepRunner.h); when a worker
// is lost in a step, the supervisor gives the steps that do not need that
// step's state to a fresh worker, which first replays the state-building
// steps they need. The table and its look-ups: any thread; the step
// functions run on the worker's main thread.
#pragma once

#include "conform/CheckCatalogue.h"

#include <string>
#include <vector>

namespace ambrel::conform {

struct StepRun;

// How a step ended: whether it left the state that the steps needing it
// use, and if not, why: an earlier failure (their checks are then not run)
// or a choice of the command line such as the time budget (their checks
// are skipped).
struct StepEnd {
  bool built = true;
  bool chosen = false;  // not built by the command line's choice, not a failure
  std::string why;
  static StepEnd Built() { return {}; }
  static StepEnd Lost(std::string why) { return {false, false, std::move(why)}; }
  static StepEnd Spared(std::string why) { return {false, true, std::move(why)}; }
};

// Where a step calls the plug-in: on the one load the session steps share
// (the exports, the exchange, the camera's session), or on loads of its own.
enum class StepLoad { Shared, Own };

struct CheckStep {
  const char* name;
  std::vector<CheckId> checks;     // the checks this step reports
  std::vector<const char*> needs;  // steps whose state it uses
  bool replayable;                 // a fresh worker can rebuild its state by running it again
  StepLoad load;
  bool timed;                      // not started once the time budget is used up
  StepEnd (*run)(StepRun&);
};

// Every step a worker carries out, in the order of a run; the first, the
// exports, is the one that reports a plug-in that cannot be used. The checks over
// every call (XCH-02 .. XCH-07) belong to no step: the supervisor reports
// them from the calls of every worker.
const std::vector<CheckStep>& CheckSteps();
// The step of a name, or null.
const CheckStep* StepNamed(const std::string& name);
// The step that reports a check, or null for the checks over every call.
const CheckStep* StepOf(CheckId id);
// Whether `step` needs `other`, directly or through the steps it needs.
bool StepNeeds(const CheckStep& step, const CheckStep& other);

// Names joined with commas, and split again (the worker's command line).
std::string JoinNames(const std::vector<std::string>& names);
std::vector<std::string> SplitNames(const std::string& text);

}  // namespace ambrel::conform
