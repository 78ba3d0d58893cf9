#include "alpaca/StopSignal.h"

#include <windows.h>

#include <atomic>

namespace ambrel::alpaca {

namespace {

std::atomic<int> reason{static_cast<int>(StopReason::None)};
std::function<void()> wakeOwner;
HANDLE completed = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
  const bool interrupt = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  int none = static_cast<int>(StopReason::None);
  reason.compare_exchange_strong(none, static_cast<int>(interrupt ? StopReason::Interrupt : StopReason::Close));
  if (wakeOwner) wakeOwner();
  // The system ends the process when this handler returns from a close.
  if (!interrupt && completed) WaitForSingleObject(completed, 4500);
  return TRUE;
}

}  // namespace

void InstallStopHandler(std::function<void()> wake) {
  static const bool installed = [&] {
    wakeOwner = std::move(wake);
    completed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A process started with Ctrl-C ignored would not see the event.
    SetConsoleCtrlHandler(nullptr, FALSE);
    return SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
  }();
  (void)installed;
}

StopReason StopRequested() { return static_cast<StopReason>(reason.load()); }

void StopCompleted() {
  if (completed) SetEvent(completed);
}

}  // namespace ambrel::alpaca
