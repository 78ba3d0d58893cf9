// The worker mode of ambrel-alpaca: the process that loads one plug-in and
// is its one caller, as a GUI host's thread is. It carries out the orders of
// alpaca/WorkerProtocol.h that the server writes to its standard input, one
// at a time, and answers each on its channel; between orders it dispatches
// the thread's messages (as each order comes, and at least every second). A crash on any of its threads is written to the
// channel by the host kit's crash guard and ends it; it ends too when the
// server has ended. Main thread of the worker.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ambrel::alpaca {

struct WorkerSettings {
  std::string plugin;                    // the plug-in's file
  std::optional<std::string> vendorDir;  // where the plug-in finds libfli first
  std::uintptr_t channel = 0;            // the inherited write end of the channel
  uint32_t server = 0;                   // the server's process id
};

// The worker's arguments after "--worker" (those of WorkerSettings, as
// "--plugin", "--vendor-dir", "--worker-channel", "--worker-parent"); nothing
// when they are not complete.
std::optional<WorkerSettings> ParseWorkerArguments(int argc, char** argv);

// Exit status 0 at the end of the orders, 3 when the plug-in cannot be loaded.
int RunPluginWorker(const WorkerSettings& settings);

}  // namespace ambrel::alpaca
