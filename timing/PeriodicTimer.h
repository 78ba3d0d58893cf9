// The high-resolution periodic timer: THiResTimer runs its OnTimer handler on
// a worker thread of its own (TTimerThread) at every period of a multimedia
// timer, whose callback only marks the tick on an event.
#pragma once

#include "platform/Exceptions.h"
#include "platform/Mutex.h"
#include "platform/Threads.h"
#include "timing/TimerLog.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>  // std::unique_lock

namespace ambrel {

class THiResTimer;

// A handler bound to its object, called with the timer that fired.
using TNotifyEvent = std::function<void(THiResTimer* sender)>;

// The timer module's exception: an opening that could not get its system
// resources.
class EHiResTimer : public Exception {
public:
  using Exception::Exception;
};

// Count of live timers; it feeds only the creation log line.
extern std::atomic<int32_t> HiResTimerCount;

// The worker of one opening of a THiResTimer. It is created suspended at the
// highest normal priority, waits on its opening's tick event and runs the
// timer's handler at each tick, until the close requests its end; it then sets
// its opening's end event and releases itself. It holds its own references
// to the events of its opening, so it never uses the events of a later
// opening, and after its end request it no longer touches the timer. The
// object is shared between the thread and the timer; the timer only reads
// its thread id and requests termination. Its log lines name its owner, and
// timers here have none: the owner's part of each line is empty.
class TTimerThread : public std::enable_shared_from_this<TTimerThread> {
public:
  // The worker object alone, without its thread yet; null without memory.
  static std::shared_ptr<TTimerThread> Allocate();
  // Creates the worker's thread, suspended; false when the system cannot.
  bool CreateThread();
  TTimerThread(const TTimerThread&) = delete;
  TTimerThread& operator=(const TTimerThread&) = delete;

  uint32_t ThreadID() const { return threadId_.load(); }
  bool Terminated() const { return terminated_.load(); }
  // Any thread: the worker leaves its loop at its next wake-up.
  void Terminate() { terminated_.store(true); }

private:
  friend class THiResTimer;
  struct Events {
    // The worker's own tick and end events and the shared start event.
    platform::AutoResetEvent* tick = nullptr;
    platform::AutoResetEvent* end = nullptr;
    platform::AutoResetEvent* started = nullptr;
  };

  class Key {
    friend class TTimerThread;
    explicit Key() = default;
  };

public:
  explicit TTimerThread(Key) {}

private:
  // The configuring thread, before Start: what the worker serves.
  void Attach(THiResTimer* timer, Events events);
  void Start();
  void Discard();
  // The thread's body: Execute, holding the worker alive meanwhile.
  void Run();
  void Execute();
  void ServeTicks();
  void RunHandler(int64_t iteration);
  void Log(const char16_t* text, const char16_t* separator = u" Owner=") const;

  std::atomic<uint32_t> threadId_{0};
  THiResTimer* timer_ = nullptr;
  Events events_;
  std::atomic<bool> terminated_{false};
  platform::DetachedThread* thread_ = nullptr;  // until Start or Discard
  std::shared_ptr<TTimerThread> self_;  // from CreateThread until the body runs or is discarded
  // The tick and end events of this worker's opening: they live as long as
  // the worker object, and the timer holds them through it.
  std::unique_ptr<platform::AutoResetEvent> ownedTick_, ownedEnd_;
};

// The periodic timer. Writing Enabled, Interval or Resolution with a new value
// closes what runs and opens it again when Interval > 0, Enabled is true and
// a handler is set. An opening creates the tick and end events, a suspended
// worker and a periodic multimedia timer, starts the worker and waits until
// it runs; a close stops the multimedia timer, asks the worker to end and
// waits for its end event (the main thread keeps dispatching its window
// messages every 200 ms meanwhile, another thread every 3000 ms; on the worker
// itself there is no wait).
//
// The close waits without a limit unless SetCloseWaitLimit gives one. A close
// that runs out of it gives up: the worker has been asked to end and the
// multimedia timer is stopped, but the worker (still inside its handler)
// keeps its opening, the timer stays open (Closed() is false) and opens
// nothing new until a later close sees the worker end: FinishClose, any
// effective property write or the destructor waits for it again. A timer
// destroyed while its worker is still inside the handler leaves the worker
// to end by itself; the handler must then neither use the sender nor
// anything that is gone.
//
// Threads: properties are written and the timer destroyed by one configuring
// thread at a time (for the plug-in, the host's thread); the handler runs on
// the worker, concurrently with it. The handler may reconfigure or even
// destroy its own timer: such a close does not wait, the worker then ends by
// itself with its own opening's events and never touches the timer again
// (a handler that destroyed the timer must not use it afterwards either).
// Reconfiguring from the handler while another thread reconfigures the same
// timer deadlocks: the other thread holds the lock while it waits for the
// worker.
class THiResTimer {
public:
  // Closed, with Interval 1000, Resolution 100, no handler. Timers here have
  // no owner, so the constructor takes none.
  THiResTimer();
  virtual ~THiResTimer();
  THiResTimer(const THiResTimer&) = delete;
  THiResTimer& operator=(const THiResTimer&) = delete;

  // Any thread may read the properties.
  bool Enabled() const { return enabled_.load(); }
  int32_t Interval() const { return interval_.load(); }
  int32_t Resolution() const { return resolution_.load(); }
  TNotifyEvent OnTimer() const;

  // An opening that fails raises EHiResTimer (or ERangeError for a negative
  // Resolution) out of these writes; Enabled keeps the value written.
  void SetEnabled(bool value);
  void SetInterval(int32_t value);
  void SetResolution(int32_t value);
  // An empty handler first disables the timer. Storing a handler never opens
  // the timer by itself; an open timer calls the new handler from the next
  // tick on.
  void SetOnTimer(TNotifyEvent value);

  // The longest a close waits for the worker's end, in milliseconds
  // (kInfinite, the default: no limit). Configuring thread.
  void SetCloseWaitLimit(uint32_t milliseconds) { closeWaitLimitMs_ = milliseconds; }
  // True when no worker of this timer runs: never opened, or the last close
  // saw its worker end. Configuring thread.
  bool Closed() const { return workerEnded_.load(); }
  // Waits again, up to the limit, for the worker of a close that gave up;
  // does nothing to a timer that is closed or open and running. Then
  // Closed() tells whether the worker has ended. Configuring thread.
  void FinishClose();

private:
  friend class TTimerThread;

  void UpdateTimer();
  // Both with updateLock_ held through `guard` (released for the wait of a
  // close).
  void OpenTimer(std::unique_lock<platform::Mutex>& guard);
  void CloseTimer(std::unique_lock<platform::Mutex>& guard);
  bool ShouldOpen() const;
  TTimerThread::Events CreateEvents(const std::shared_ptr<TTimerThread>& holder);
  void StartMultimediaTimer();
  // False when the limit ran out before the worker's end.
  bool WaitForWorkerEnd(uint32_t cur, platform::AutoResetEvent& end);
  void ReleaseFailedOpening();
  void ReleaseEvents();
  void LogIds(const char16_t* text, uint32_t cur) const;

  std::atomic<int32_t> interval_{1000};
  std::atomic<int32_t> resolution_{100};
  std::atomic<bool> enabled_{false};
  TNotifyEvent onTimer_;
  std::atomic<uint32_t> timerId_{0};
  std::shared_ptr<platform::AutoResetEvent> tickEvent_;
  std::shared_ptr<platform::AutoResetEvent> endEvent_;
  std::shared_ptr<platform::AutoResetEvent> startedEvent_;
  // Held while the timer is closed and opened again, but for the wait of a
  // close for its worker's end.
  platform::Mutex updateLock_;
  std::shared_ptr<TTimerThread> worker_;
  // The worker a close waits for, held for the time of the wait.
  std::shared_ptr<TTimerThread> closingWorker_;
  // No worker of this timer runs: never opened, or the last close saw its
  // worker end.
  std::atomic<bool> workerEnded_{true};
  // The current opening's worker has been asked to end and its multimedia
  // timer killed; only its end is still awaited. Configuring thread only.
  bool endRequested_ = false;
  uint32_t closeWaitLimitMs_ = platform::kInfinite;

  // Guards onTimer_, which the worker reads at every tick.
  mutable platform::Mutex onTimerLock_;
};

}  // namespace ambrel
