// Carries out the steps of the plan (conform/CheckPlan.h) in its order, as
// far as the context lets each begin: a step runs once the steps it needs
// left their state, and a timed one only while the time budget lasts;
// otherwise its checks are not run, with the failure that blocked them, or
// skipped when the time budget was the reason. The steps on the
// shared load get the plug-in loaded once, closed ("CLOSE_Driver") and
// unloaded before the steps on loads of their own. Worker's main thread.
#pragma once

#include "conform/CheckContext.h"

namespace ambrel::conform {

void RunSteps(CheckContext& context);

}  // namespace ambrel::conform
