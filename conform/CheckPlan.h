// The record of which checks depend on which state: a run is a sequence of
// steps, each reporting a fixed set of checks and needing the state that
// earlier steps leave in the plug-in (a listed camera, an open camera, its
// description, its readout modes, a collected exposure). When a worker is
// lost in a step, the steps that need that step's state cannot run; the
// others go on in a fresh worker, which first replays the state-building
// steps they need. Pure data and functions; any thread.
#pragma once

#include <string>
#include <vector>

namespace ambrel::conform {

struct CheckStep {
  const char* name;
  std::vector<const char*> checks;  // the ids this step reports
  std::vector<const char*> needs;   // steps whose state it uses
  bool replayable;                  // a fresh worker can rebuild its state by running it again
};

// Every step a worker carries out, in the order of a run. The checks over
// every call (XCH-02 .. XCH-06) belong to no step: the supervisor reports
// them from the calls of every worker.
const std::vector<CheckStep>& CheckSteps();
// The step of a name, or null.
const CheckStep* StepNamed(const std::string& name);
// The step that reports a check, or null for the checks over every call.
const CheckStep* StepOf(const std::string& id);
// Whether `step` needs `other`, directly or through the steps it needs.
bool StepNeeds(const CheckStep& step, const CheckStep& other);

// Names joined with commas, and split again (the worker's command line).
std::string JoinNames(const std::vector<std::string>& names);
std::vector<std::string> SplitNames(const std::string& text);

}  // namespace ambrel::conform
