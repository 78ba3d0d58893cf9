// The worker's guard against dying unheard: an exception that no handler
// takes, on any thread of the worker (its own or one the plug-in started),
// is written to the supervisor's channel as a crash message (the exception
// code, its address, and whether it came on the worker's main thread) and
// the worker ends at once with the exception code as its exit status; no
// error box, no debugger. Installed from the worker's main thread; the
// filter runs on whichever thread crashed.
#pragma once

#include <cstdint>

namespace ambrel::conform {

void InstallCrashGuard(std::uintptr_t channelHandle);
// Ends the worker as soon as its supervisor (process `supervisor`) has
// ended, however that happened: a worker hung in the plug-in never
// outlives the run. A thread of the worker's own waits for it.
void EndWithSupervisor(uint32_t supervisor);
// Installs the filter again: a plug-in may have put its own in its place.
void RenewCrashGuard();

}  // namespace ambrel::conform
