#include "tools/Interrupt.h"

#include <windows.h>

#include <atomic>

namespace ambrel::tools {

namespace {

std::atomic<int> interrupts{0};

BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  InterruptEntry();
  return TRUE;  // handled: the process goes on and ends in order
}

}  // namespace

void InstallInterruptHandler() {
  static const bool installed = [] {
    // A process started with Ctrl-C ignored would not see the event.
    SetConsoleCtrlHandler(nullptr, FALSE);
    return SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
  }();
  (void)installed;
}

int InterruptCount() { return interrupts.load(); }

void InterruptEntry() { interrupts.fetch_add(1); }

bool GenerateInterrupt() { return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0; }

}  // namespace ambrel::tools
