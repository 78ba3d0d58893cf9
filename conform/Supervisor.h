// The supervisor of a run: the checker's own process, which never loads the
// plug-in under test. It starts a worker (conform/WorkerMode.h) for the
// steps of the run, takes the results as they arrive, and watches every
// call: one that does not return within the call limit (a hang), a worker
// that exits, or one that crashes on any thread, fails the check it was
// working for, naming the call, what happened and the checks that could
// not run because of it; then a fresh worker goes on with the steps that do
// not need the lost state (conform/CheckPlan.h), or the run stops with a
// line that says why. The report is written as it grows (conform/LiveReport.h).
// Main thread.
#pragma once

#include "conform/ConformOptions.h"

#include <ostream>

namespace ambrel::conform {

// The exit status (conform/ConformOptions.h): kExitPassed when every check
// that ran passed or warned and none was prevented from running; kExitFailed
// otherwise; kExitBadCommandLine when the JUnit file cannot be written.
int RunSupervised(const ConformOptions& options, std::ostream& console);

}  // namespace ambrel::conform
