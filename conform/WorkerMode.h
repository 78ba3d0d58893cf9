// The checker's worker mode: the process that loads the plug-in under test
// and carries out the steps its supervisor gives it (and, first, the
// state-building steps those need, replayed), telling the supervisor on its
// channel each step it enters, each call into the plug-in as it begins and
// returns with the faults the call showed, each result, and its end. Its
// crash guard reports a crash on any thread. Main thread of the worker.
#pragma once

#include "conform/ConformOptions.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ambrel::conform {

struct WorkerOrders {
  std::uintptr_t channel = 0;        // the inherited write end of the channel
  uint32_t supervisor = 0;           // the supervisor's process id
  std::vector<std::string> steps;    // steps to carry out and report
  std::vector<std::string> replay;   // earlier steps to run again for their state only
};

int RunWorker(const ConformOptions& options, const WorkerOrders& orders);

}  // namespace ambrel::conform
