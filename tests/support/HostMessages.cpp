/*
 * Keeps posted handlers in a queue and runs them, oldest first, when the thread's messages are
 * dispatched. On Windows each post also sends a message to a message-only window, whose procedure
 * runs one handler; elsewhere AmbrelProcessHostMessages runs handlers until the queue is empty.
 * The queue, counter and window are shared by the whole file and reset by the constructor, so only
 * one HostMessages may exist at a time.
 */
#include "support/HostMessages.h"

#include <deque>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

namespace ambrel::test {

namespace {

std::deque<std::function<void()>> gPending;
int gDispatched = 0;

void RunOne() {
  if (gPending.empty()) return;
  // Taken off the queue before it runs, so a handler that posts or dispatches again neither runs
  // itself twice nor disturbs the queue.
  std::function<void()> handler = std::move(gPending.front());
  gPending.pop_front();
  ++gDispatched;
  handler();
}

#ifdef _WIN32
constexpr UINT kRunHandler = WM_APP + 17;
HWND gWindow = nullptr;

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunHandler) {
    RunOne();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}
#endif

}  // namespace

HostMessages::HostMessages() {
  gPending.clear();
  gDispatched = 0;
#ifdef _WIN32
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = HostWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"AmbrelTestHostMessages";
  RegisterClassW(&windowClass);  // already registered by an earlier test: fine
  gWindow = CreateWindowExW(0, L"AmbrelTestHostMessages", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            windowClass.hInstance, nullptr);
  if (!gWindow) throw std::runtime_error("no message window");
#endif
}

HostMessages::~HostMessages() {
#ifdef _WIN32
  DestroyWindow(gWindow);
  gWindow = nullptr;
  MSG message;
  // Removes leftover messages without dispatching them; handlers that have not run are dropped,
  // not run.
  while (PeekMessageW(&message, nullptr, kRunHandler, kRunHandler, PM_REMOVE)) {
  }
#endif
  gPending.clear();
}

void HostMessages::Post(std::function<void()> handler) {
  gPending.push_back(std::move(handler));
#ifdef _WIN32
  PostMessageW(gWindow, kRunHandler, 0, 0);
#endif
}

int HostMessages::Dispatched() const { return gDispatched; }

}  // namespace ambrel::test

#ifndef _WIN32
// The host program's message processing, which the plug-in calls while it
// waits.
extern "C" __attribute__((visibility("default"))) void AmbrelProcessHostMessages() {
  while (!ambrel::test::gPending.empty()) ambrel::test::RunOne();
}
#endif
