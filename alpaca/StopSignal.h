// How the server is told to stop: Ctrl-C or Ctrl-Break (an interrupt: exit
// status 130), or the console window closing, a log-off or a shutdown
// (natively SIGINT, and SIGTERM or SIGHUP). The handler only records the
// reason and wakes the owner; the owner thread ends the work in order. A
// console close does not let the process live long after its handler
// returns, so that handler waits (at most 4.5 s) until StopCompleted.
#pragma once

#include <functional>

namespace ambrel::alpaca {

enum class StopReason { None, Interrupt, Close };

// Installs the handler once; `wake` is called from the handler's thread
// (under Windows; natively the owner sees the reason at its next pass).
void InstallStopHandler(std::function<void()> wake);
StopReason StopRequested();
// The work has ended: a waiting console-close handler may return.
void StopCompleted();

}  // namespace ambrel::alpaca
