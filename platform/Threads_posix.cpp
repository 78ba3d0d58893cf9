// Threading pieces on the C++ thread library and POSIX threads. There is no
// multimedia timer and no thread for one: a periodic timer is a deadline
// carried by its event, and the thread that waits on the event waits until
// that deadline as well, so an idle tick wakes that one thread only.
#include "platform/Threads.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <ctime>
#include <vector>
#include <pthread.h>
#include <new>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace ambrel::platform {

namespace {

using Clock = std::chrono::steady_clock;

const uint32_t gMainThreadId = CurrentThreadId();
std::atomic<uint64_t> gProcessMessagesPasses{0};

// Same range as the Windows multimedia timer.
constexpr TimerCaps kTimerCaps{1, 1000000};

}  // namespace

// ---------------------------------------------------------------- events

// The event's periodic timer, when one is started on it, is its next
// deadline and period: reaching the deadline signals the event once, as if
// a timer thread had set it then. Ticks that pass while nobody waits merge
// into one, and a tick more than a period late starts the period over from
// now instead of catching up in a burst.
struct AutoResetEvent::Native {
  std::mutex lock;
  std::condition_variable changed;
  bool signaled = false;
  uint32_t timerId = 0;  // 0: no periodic timer
  Clock::duration period{};
  Clock::time_point next{};

  // Under the lock: consumes a tick that is due.
  bool TakeTick(Clock::time_point now) {
    if (timerId == 0 || now < next) return false;
    next += period;
    if (next <= now) next = now + period;
    return true;
  }
};

AutoResetEvent::AutoResetEvent(std::unique_ptr<Native> native) : native_(std::move(native)) {}
AutoResetEvent::~AutoResetEvent() = default;

std::unique_ptr<AutoResetEvent> AutoResetEvent::Create() {
  std::unique_ptr<Native> native(new (std::nothrow) Native);
  if (!native) return nullptr;
  return std::unique_ptr<AutoResetEvent>(new (std::nothrow) AutoResetEvent(std::move(native)));
}

// The waiter is woken while the lock is held: a waiter may release the
// event as soon as its wait returns.
void AutoResetEvent::Set() {
  std::lock_guard<std::mutex> guard(native_->lock);
  native_->signaled = true;
  native_->changed.notify_one();
}

// Waits for a Set, for the periodic timer's next deadline, or for the time
// limit, whichever comes first.
WaitResult AutoResetEvent::Wait(uint32_t timeoutMs) {
  Native& event = *native_;
  std::unique_lock<std::mutex> guard(event.lock);
  const bool limited = timeoutMs != kInfinite;
  const Clock::time_point limit = limited ? Clock::now() + std::chrono::milliseconds(timeoutMs)
                                          : Clock::time_point::max();
  for (;;) {
    if (event.signaled) {
      event.signaled = false;
      return WaitResult::Signaled;
    }
    const Clock::time_point now = Clock::now();
    if (event.TakeTick(now)) return WaitResult::Signaled;
    if (limited && now >= limit) return WaitResult::Timeout;
    const Clock::time_point until = event.timerId != 0 ? std::min(event.next, limit) : limit;
    if (until == Clock::time_point::max())
      event.changed.wait(guard);
    else
      event.changed.wait_until(guard, until);
  }
}

// ---------------------------------------------------------------- thread ids and messages

// Asked of the kernel once per thread: every export call needs it, and a
// system call costs more than the rest of a short command.
uint32_t CurrentThreadId() {
  thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
  return id;
}

uint32_t MainThreadId() { return gMainThreadId; }

// Natively a host's message queue is its program's own: a program that
// exports AmbrelProcessHostMessages (C linkage, no arguments) has it called
// at each pass, on the waiting thread, as Windows would dispatch the
// thread's window messages there.
void ProcessMessages() {
  gProcessMessagesPasses.fetch_add(1);
  using HostPump = void (*)();
  if (const auto pump = reinterpret_cast<HostPump>(dlsym(RTLD_DEFAULT, "AmbrelProcessHostMessages"))) pump();
}

uint64_t ProcessMessagesPasses() { return gProcessMessagesPasses.load(); }

// ---------------------------------------------------------------- detached threads

// The suspended thread waits at this gate until it is started or discarded.
struct DetachedThread::Native {
  enum class Gate { Closed, Run, Drop };
  static void Run(DetachedThread* thread) { thread->RunAndRelease(); }
  std::mutex lock;
  std::condition_variable opened;
  Gate gate = Gate::Closed;

  // Notifies under the lock: once the gate is open the thread may run to
  // its end and release this record.
  void Open(Gate how) {
    std::lock_guard<std::mutex> guard(lock);
    gate = how;
    opened.notify_one();
  }
  Gate WaitOpen() {
    std::unique_lock<std::mutex> guard(lock);
    opened.wait(guard, [this] { return gate != Gate::Closed; });
    return gate;
  }
};

DetachedThread::DetachedThread(std::function<void()> body, std::unique_ptr<Native> native)
    : body_(std::move(body)), native_(std::move(native)) {}
DetachedThread::~DetachedThread() = default;

namespace {

// The threads of this shared object. A thread released itself as far as its
// callers are concerned, but its last instructions still run here: the
// object cannot be unmapped before they are done. So the threads stay
// joinable, finished ones are joined as new ones come, and the rest when the
// object is unloaded (or the process ends), each for a bounded time. This is
// the POSIX counterpart of the module reference a Win32 thread holds.
class ThreadRegistry {
public:
  ~ThreadRegistry() {
    std::lock_guard<std::mutex> guard(lock_);
    for (const pthread_t thread : threads_) {
      timespec deadline{};
      clock_gettime(CLOCK_REALTIME, &deadline);
      deadline.tv_sec += 30;
      if (pthread_timedjoin_np(thread, nullptr, &deadline) != 0) pthread_detach(thread);
    }
  }

  // Starts the thread on a new system thread; false when the system
  // refuses one. Threads that have ended by now are joined on the way; a
  // thread still on its last instructions is left for a later start, never
  // waited for here.
  bool Start(DetachedThread* thread) {
    std::lock_guard<std::mutex> guard(lock_);
    threads_.erase(std::remove_if(threads_.begin(), threads_.end(),
                                  [](pthread_t id) { return pthread_tryjoin_np(id, nullptr) == 0; }),
                   threads_.end());
    if (threads_.size() == threads_.capacity()) threads_.reserve(threads_.size() + 8);
    pthread_t id{};
    if (pthread_create(&id, nullptr, &Run, thread) != 0) return false;
    threads_.push_back(id);
    return true;
  }

private:
  // Named, so that tools (and tests) can tell the plug-in's threads.
  static void* Run(void* argument) {
    pthread_setname_np(pthread_self(), "ambrel-worker");
    DetachedThread::Native::Run(static_cast<DetachedThread*>(argument));
    return nullptr;
  }

  std::mutex lock_;
  std::vector<pthread_t> threads_;
};

ThreadRegistry& Threads() {
  static ThreadRegistry registry;
  return registry;
}

}  // namespace

DetachedThread* DetachedThread::CreateSuspended(std::function<void()> body) {
  std::unique_ptr<Native> native(new (std::nothrow) Native);
  if (!native) return nullptr;
  DetachedThread* const thread = new (std::nothrow) DetachedThread(std::move(body), std::move(native));
  if (!thread) return nullptr;
  bool started = false;
  try {
    started = Threads().Start(thread);
  } catch (const std::exception&) {
  }
  if (!started) {
    delete thread;
    return nullptr;
  }
  return thread;
}

// Raising the priority of an ordinary POSIX thread needs privileges this
// program does not ask for; the thread keeps the default priority.
void DetachedThread::SetPriorityHighest() {}

void DetachedThread::Start() { native_->Open(Native::Gate::Run); }

void DetachedThread::Discard() { native_->Open(Native::Gate::Drop); }

void DetachedThread::RunAndRelease() {
  if (native_->WaitOpen() == Native::Gate::Run) {
    try {
      body_();
    } catch (...) {
    }
  }
  delete this;
}

// ---------------------------------------------------------------- periodic timers

namespace {

// The running periodic timers by id, each with the event that carries it.
// The table keeps its room once grown, so starting a timer allocates
// nothing after the first few.
struct TimerTable {
  std::mutex lock;
  std::vector<std::pair<uint32_t, AutoResetEvent::Native*>> timers;
  uint32_t lastId = 0;
};

TimerTable& Timers() {
  static TimerTable table;
  return table;
}

}  // namespace

TimerCaps GetTimerCaps() { return kTimerCaps; }

// One periodic timer per event: a second start on an event that carries one
// is refused.
uint32_t StartPeriodicTimer(uint32_t delay, uint32_t /*resolution*/, AutoResetEvent& event) {
  if (delay < kTimerCaps.wPeriodMin || delay > kTimerCaps.wPeriodMax) return 0;
  AutoResetEvent::Native& native = *event.native_;
  TimerTable& table = Timers();
  std::lock_guard<std::mutex> guard(table.lock);
  const auto taken = [&table](uint32_t id) {
    for (const auto& entry : table.timers)
      if (entry.first == id) return true;
    return false;
  };
  do {
    ++table.lastId;
  } while (table.lastId == 0 || taken(table.lastId));
  try {
    if (table.timers.size() == table.timers.capacity()) table.timers.reserve(table.timers.size() + 8);
  } catch (const std::exception&) {
    return 0;
  }
  {
    std::lock_guard<std::mutex> eventGuard(native.lock);
    if (native.timerId != 0) return 0;
    native.timerId = table.lastId;
    native.period = std::chrono::milliseconds(delay);
    native.next = Clock::now() + native.period;
    // A waiter already parked on the event takes the deadline on.
    native.changed.notify_all();
  }
  table.timers.emplace_back(table.lastId, &native);
  return table.lastId;
}

bool KillPeriodicTimer(uint32_t id) {
  TimerTable& table = Timers();
  std::lock_guard<std::mutex> guard(table.lock);
  for (auto entry = table.timers.begin(); entry != table.timers.end(); ++entry) {
    if (entry->first != id) continue;
    AutoResetEvent::Native& native = *entry->second;
    table.timers.erase(entry);
    std::lock_guard<std::mutex> eventGuard(native.lock);
    native.timerId = 0;
    return true;
  }
  return false;
}

void SleepMs(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace ambrel::platform
