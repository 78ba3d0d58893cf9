// Threading pieces on the Windows API: kernel events and threads, the
// calling thread's message queue and the multimedia timer.
#include "platform/Threads.h"

#include <windows.h>
#include <mmsystem.h>

#include <atomic>
#include <new>

namespace ambrel::platform {

namespace {

const uint32_t gMainThreadId = GetCurrentThreadId();
std::atomic<uint64_t> gProcessMessagesPasses{0};

// Runs on the multimedia timer's own thread at every period: it only marks
// the tick on the event handed over at registration.
void CALLBACK TimerCallback(UINT /*uTimerID*/, UINT /*uMsg*/, DWORD_PTR dwUser, DWORD_PTR /*dw1*/,
                            DWORD_PTR /*dw2*/) {
  SetEvent(reinterpret_cast<HANDLE>(dwUser));
}

}  // namespace

// ---------------------------------------------------------------- events

struct AutoResetEvent::Native {
  explicit Native(HANDLE h) : handle(h) {}
  ~Native() { CloseHandle(handle); }
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;
  const HANDLE handle;
};

AutoResetEvent::AutoResetEvent(std::unique_ptr<Native> native) : native_(std::move(native)) {}
AutoResetEvent::~AutoResetEvent() = default;

std::unique_ptr<AutoResetEvent> AutoResetEvent::Create() {
  const HANDLE handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (handle == nullptr) return nullptr;
  std::unique_ptr<Native> native(new (std::nothrow) Native(handle));
  if (!native) {
    CloseHandle(handle);
    return nullptr;
  }
  return std::unique_ptr<AutoResetEvent>(new (std::nothrow) AutoResetEvent(std::move(native)));
}

void AutoResetEvent::Set() { SetEvent(native_->handle); }

WaitResult AutoResetEvent::Wait(uint32_t timeoutMs) {
  switch (WaitForSingleObject(native_->handle, timeoutMs == kInfinite ? INFINITE : timeoutMs)) {
    case WAIT_OBJECT_0: return WaitResult::Signaled;
    case WAIT_TIMEOUT: return WaitResult::Timeout;
    default: return WaitResult::Failed;
  }
}

// ---------------------------------------------------------------- thread ids and messages

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }

uint32_t MainThreadId() { return gMainThreadId; }

void ProcessMessages() {
  gProcessMessagesPasses.fetch_add(1);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The quit request belongs to the thread's own message loop: leave it
      // pending for that loop and end the pass.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

uint64_t ProcessMessagesPasses() { return gProcessMessagesPasses.load(); }

// ---------------------------------------------------------------- detached threads

struct DetachedThread::Native {
  explicit Native(HMODULE m) : module(m) {}
  ~Native() {
    if (thread != nullptr) CloseHandle(thread);
  }
  Native(const Native&) = delete;
  Native& operator=(const Native&) = delete;

  // The thread's first code. The object is released before the last call,
  // which drops the module reference and ends the thread without returning
  // into code of the module.
  static DWORD WINAPI Entry(void* parameter) {
    DetachedThread* const self = static_cast<DetachedThread*>(parameter);
    const HMODULE module = self->native_->module;
    self->RunAndRelease();
    FreeLibraryAndExitThread(module, 0);
    return 0;
  }

  HANDLE thread = nullptr;
  const HMODULE module;
  bool discarded = false;  // written before the thread is resumed
};

DetachedThread::DetachedThread(std::function<void()> body, std::unique_ptr<Native> native)
    : body_(std::move(body)), native_(std::move(native)) {}
DetachedThread::~DetachedThread() = default;

DetachedThread* DetachedThread::CreateSuspended(std::function<void()> body) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                          reinterpret_cast<LPCWSTR>(&Native::Entry), &module)) {
    return nullptr;
  }
  std::unique_ptr<Native> native(new (std::nothrow) Native(module));
  DetachedThread* const self = native ? new (std::nothrow) DetachedThread(std::move(body), std::move(native)) : nullptr;
  if (self == nullptr) {
    FreeLibrary(module);
    return nullptr;
  }
  const HANDLE thread = CreateThread(nullptr, 0, &Native::Entry, self, CREATE_SUSPENDED, nullptr);
  if (thread == nullptr) {
    delete self;
    FreeLibrary(module);
    return nullptr;
  }
  self->native_->thread = thread;  // the thread is suspended: nothing reads it yet
  return self;
}

void DetachedThread::SetPriorityHighest() { SetThreadPriority(native_->thread, THREAD_PRIORITY_HIGHEST); }

void DetachedThread::Start() { ResumeThread(native_->thread); }

void DetachedThread::Discard() {
  native_->discarded = true;
  ResumeThread(native_->thread);
}

void DetachedThread::RunAndRelease() {
  if (!native_->discarded) {
    try {
      body_();
    } catch (...) {
    }
  }
  delete this;
}

// ---------------------------------------------------------------- multimedia timer

TimerCaps GetTimerCaps() {
  TIMECAPS caps{};
  timeGetDevCaps(&caps, sizeof caps);
  return TimerCaps{caps.wPeriodMin, caps.wPeriodMax};
}

uint32_t StartPeriodicTimer(uint32_t delay, uint32_t resolution, AutoResetEvent& event) {
  return timeSetEvent(delay, resolution, &TimerCallback, reinterpret_cast<DWORD_PTR>(event.native_->handle),
                      TIME_PERIODIC | TIME_CALLBACK_FUNCTION);
}

// 0 is never a timer id (it is what a refused start returns); it is not
// handed to the system, since Wine reports success for it.
bool KillPeriodicTimer(uint32_t id) { return id != 0 && timeKillEvent(id) == TIMERR_NOERROR; }

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace ambrel::platform
