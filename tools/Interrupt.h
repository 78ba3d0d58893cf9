// Ctrl-C for the capture tool. The console control handler (Win32:
// SetConsoleCtrlHandler, for CTRL_C_EVENT and CTRL_BREAK_EVENT) or the
// SIGINT handler (POSIX) only counts the interrupts; the host's thread reads
// the count between its calls into the plug-in and decides what to do: the
// first interrupt ends the session in order, the second at once. The handler
// runs on a thread of the system's (Win32) or in signal context (POSIX);
// the count is the one field they share.
#pragma once

namespace ambrel::tools {

// Installs the handler once; later calls do nothing.
void InstallInterruptHandler();

// Interrupts since the start.
int InterruptCount();

// The handler's own entry, as the system calls it: counts one interrupt.
void InterruptEntry();

// For tests: asks the system to deliver a Ctrl-C to this process
// (GenerateConsoleCtrlEvent on Win32, raise(SIGINT) natively). False when
// the system refused.
bool GenerateInterrupt();

}  // namespace ambrel::tools
