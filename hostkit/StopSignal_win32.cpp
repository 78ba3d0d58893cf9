#include "hostkit/StopSignal.h"

#include <windows.h>

namespace ambrel::hostkit {

namespace {

std::function<void()> wakeProgram;
HANDLE completed = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  const bool close = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
  if (!interrupt && !close) return FALSE;
  StopEntry(interrupt ? StopReason::Interrupt : StopReason::Close);
  if (wakeProgram) wakeProgram();
  // The system ends the process when this handler returns from a close.
  if (close && completed) WaitForSingleObject(completed, 4500);
  return TRUE;  // handled: the process goes on and ends in order
}

// The input's watch: reads until the input ends, then stops the program as
// a console close does.
DWORD WINAPI WatchInput(void*) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD read = 0;
  if (input && input != INVALID_HANDLE_VALUE)
    while (ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    }
  StopEntry(StopReason::Close);
  if (wakeProgram) wakeProgram();
  return 0;
}

}  // namespace

void WatchInputEnd() {
  static const bool started = [] {
    const HANDLE thread = CreateThread(nullptr, 0, WatchInput, nullptr, 0, nullptr);
    if (!thread) return false;
    CloseHandle(thread);
    return true;
  }();
  (void)started;
}

void InstallStopHandler(std::function<void()> wake) {
  static const bool installed = [&] {
    wakeProgram = std::move(wake);
    completed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A process started with Ctrl-C ignored would not see the event.
    SetConsoleCtrlHandler(nullptr, FALSE);
    return SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
  }();
  (void)installed;
}

bool GenerateInterrupt() { return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0; }

void StopCompleted() {
  if (completed) SetEvent(completed);
}

}  // namespace ambrel::hostkit
