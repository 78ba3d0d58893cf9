// A worker's guard against dying unheard: a crash on any thread of the
// worker (its own or one a plug-in started) is written to the supervisor's
// channel as the message {"crash", CODE, ADDRESS, "main" | "other"} and the
// worker ends at once, as the crash would have ended it, with no error box
// and no debugger, so that the supervisor also reads the crash from how it
// ended (WorkerEnd::Crashed). Win32: an exception that no handler takes,
// CODE "0xC0000005" and ADDRESS "0x0040123A", the exit code the exception
// code. POSIX: SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT or SIGTRAP, CODE
// "signal 11" and ADDRESS the fault address in hexadecimal, the worker
// ending by the same signal (no core file). "main" when it came on the
// thread that installed the guard. Installed from the worker's main thread;
// the report is written on whichever thread crashed, without allocating or
// locking.
#pragma once

#include <cstdint>

namespace ambrel::hostkit {

void InstallCrashGuard(std::uintptr_t channelHandle);
// Ends the worker as soon as its supervisor (process `supervisor`) has
// ended, however that happened: a worker hung in a plug-in never outlives
// the run. Win32: a thread of the worker's own waits for it. Linux: the
// system kills the worker when the supervisor's thread that started it
// ends; a supervisor gone already ends it at once.
void EndWithSupervisor(uint32_t supervisor);
// Installs the guard again: a plug-in may have put its own in its place.
void RenewCrashGuard();
// Leaves the console's stop events to the supervisor, which shares the
// worker's console and ends the worker when its own work is done: Ctrl-C and
// Ctrl-Break (SIGINT, SIGHUP) are ignored, and a console close, log-off or
// shutdown is held (Win32: the system ends the worker at its own bound), so
// that the supervisor can still close the camera through the worker.
void HoldConsoleStops();

}  // namespace ambrel::hostkit
