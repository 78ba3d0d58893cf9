// The operating system's threading pieces: events, thread ids, the calling
// thread's window-message processing, self-releasing threads, the periodic
// multimedia timer and sleeping. One implementation uses the Windows API, the
// other the C++ thread library with POSIX threads; both behave alike as far
// as the callers can tell.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace ambrel::platform {

enum class WaitResult { Signaled, Timeout, Failed };

// A wait without time limit.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Owner of one unnamed auto-reset event, created not signalled. A successful
// wait consumes the signal; setting an event that is already signalled has no
// further effect. Set and Wait may be called from any thread at once; the
// event must outlive every call and every periodic timer that sets it.
class AutoResetEvent {
public:
  // Null when the system cannot create an event.
  static std::unique_ptr<AutoResetEvent> Create();
  ~AutoResetEvent();
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  void Set();
  // Waits at most timeoutMs milliseconds (kInfinite: no limit).
  WaitResult Wait(uint32_t timeoutMs);

  // The system object; its definition is private to the platform layer.
  struct Native;

private:
  explicit AutoResetEvent(std::unique_ptr<Native> native);
  std::unique_ptr<Native> native_;
  friend uint32_t StartPeriodicTimer(uint32_t, uint32_t, AutoResetEvent&);
};

// The system's id of the calling thread.
uint32_t CurrentThreadId();
// The id of the thread that loaded the library (in a program: its main
// thread), recorded while the platform layer's statics are initialised.
uint32_t MainThreadId();

// One pass of the calling thread's window-message processing: every message
// pending for this thread is dispatched. Natively there are no window
// messages: a pass counts and calls the host program's
// AmbrelProcessHostMessages, when the program exports one.
void ProcessMessages();
// Passes of ProcessMessages made so far, on any thread.
uint64_t ProcessMessagesPasses();

// A thread that runs its body once and then releases itself; nobody joins
// it. It is created suspended. After Start (or Discard) the object belongs to
// the thread and the creator must not touch it any more. The body's objects
// are destroyed before the thread ends; an exception that escapes the body is
// dropped. Under Windows the thread holds a reference on the module that
// contains this code from its creation to its very end, so that unloading the
// library while the thread runs cannot remove code that still runs. Create
// and Start may be called on any thread, never while the loader lock is held
// (inside the library's entry point).
class DetachedThread {
public:
  // Null when the system cannot create the thread.
  static DetachedThread* CreateSuspended(std::function<void()> body);
  DetachedThread(const DetachedThread&) = delete;
  DetachedThread& operator=(const DetachedThread&) = delete;

  // Highest normal priority (not time-critical). Natively this is best
  // effort and may change nothing. Only before Start.
  void SetPriorityHighest();
  // Lets the thread run its body.
  void Start();
  // Releases a thread that was never started, without running its body.
  void Discard();

  struct Native;

private:
  DetachedThread(std::function<void()> body, std::unique_ptr<Native> native);
  ~DetachedThread();
  void RunAndRelease();

  std::function<void()> body_;
  std::unique_ptr<Native> native_;
  friend struct Native;
};

// Period range of the multimedia timer, in milliseconds.
struct TimerCaps {
  uint32_t wPeriodMin;
  uint32_t wPeriodMax;
};
TimerCaps GetTimerCaps();

// Starts a periodic timer that sets `event` every `delay` milliseconds and
// does nothing else. Returns the timer's id, or 0 when the system refuses
// (for instance a delay outside the period range). The event must outlive
// the timer: kill it before releasing the event. Under Windows the
// multimedia timer's thread sets the event; natively no thread does: the
// event carries the timer's deadline and its waiter wakes at it, and an
// event carries one periodic timer at most.
uint32_t StartPeriodicTimer(uint32_t delay, uint32_t resolution, AutoResetEvent& event);
// Stops a periodic timer; false when the id names no running timer.
bool KillPeriodicTimer(uint32_t id);

void SleepMs(uint32_t milliseconds);

}  // namespace ambrel::platform
