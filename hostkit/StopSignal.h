// How a host program is told to stop, the same events in every program:
// an interrupt (Ctrl-C or Ctrl-Break; natively SIGINT) or a close (the
// console window closing, a log-off or a shutdown; natively SIGTERM or
// SIGHUP), and, when the program asks for it, the end of its standard
// input, taken as a close (a program started by another that holds the
// input's write end and closes it to stop it). The handler only counts the events, keeps the reason of the
// first and wakes the program; the program's own thread ends its work in
// order. A close does not let the process live long after its handler
// returns, so under Windows that handler waits (at most 4.5 s) until
// StopCompleted.
//
// Threads: the handler runs on a thread of the system's (Win32) or in
// signal context (POSIX), the input's watch on a thread of its own; the count and the reason are the only fields it
// shares, lock-free atomics. Everything else on the program's thread.
#pragma once

#include <functional>

namespace ambrel::hostkit {

enum class StopReason { None, Interrupt, Close };

// Installs the handler once; later calls do nothing. `wake` is called from
// the handler's thread under Windows (natively the program sees the event
// at its next look, a signal handler may call nothing of the kind).
void InstallStopHandler(std::function<void()> wake = {});

// Makes the end of the standard input a stop event (a close): a thread of
// its own reads and drops the input until it ends or cannot be read (no
// input at all ends it at once). Once; later calls do nothing. Under Windows
// it wakes the program through the `wake` of InstallStopHandler, so it comes
// after that call.
void WatchInputEnd();

// The reason of the first event since the start; None before any.
StopReason StopRequested();
// Events since the start.
int StopCount();

// The handler's own entry, as the system calls it: counts one event.
void StopEntry(StopReason reason);

// For tests: asks the system to deliver an interrupt to this process
// (GenerateConsoleCtrlEvent on Win32, raise(SIGINT) natively). False when
// the system refused.
bool GenerateInterrupt();

// The work has ended: a waiting console-close handler may return.
void StopCompleted();

}  // namespace ambrel::hostkit
