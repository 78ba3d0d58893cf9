// Threading pieces on the C++ thread library and POSIX threads. There is no
// multimedia timer: each periodic timer is a thread of its own that sets the
// event at every period.
#include "platform/Threads.h"

#include <dlfcn.h>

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

struct AutoResetEvent::Native {
  std::mutex lock;
  std::condition_variable changed;
  bool signaled = false;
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

WaitResult AutoResetEvent::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(native_->lock);
  const auto isSignaled = [this] { return native_->signaled; };
  if (timeoutMs == kInfinite) {
    native_->changed.wait(guard, isSignaled);
  } else if (!native_->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), isSignaled)) {
    return WaitResult::Timeout;
  }
  native_->signaled = false;
  return WaitResult::Signaled;
}

// ---------------------------------------------------------------- thread ids and messages

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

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
    for (Entry& entry : threads_) {
      timespec deadline{};
      clock_gettime(CLOCK_REALTIME, &deadline);
      deadline.tv_sec += 30;
      if (pthread_timedjoin_np(entry.thread, nullptr, &deadline) != 0) pthread_detach(entry.thread);
    }
  }

  // Runs the body of `thread` on a new POSIX thread; false when the system
  // refuses one.
  bool Start(DetachedThread* thread) {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->finished->load()) {
        pthread_join(it->thread, nullptr);
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    auto start = std::make_unique<StartRecord>(StartRecord{thread, std::make_shared<std::atomic<bool>>(false)});
    const std::shared_ptr<std::atomic<bool>> finished = start->finished;
    pthread_t id{};
    if (pthread_create(&id, nullptr, &Run, start.get()) != 0) return false;
    start.release();
    threads_.push_back({id, finished});
    return true;
  }

private:
  struct StartRecord {
    DetachedThread* thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  struct Entry {
    pthread_t thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  static void* Run(void* argument) {
    std::unique_ptr<StartRecord> start(static_cast<StartRecord*>(argument));
    DetachedThread::Native::Run(start->thread);
    start->finished->store(true);
    return nullptr;
  }

  std::mutex lock_;
  std::vector<Entry> threads_;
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

// One running periodic timer: a thread that sets the event at every period.
// When it falls behind by more than a period it starts over from now instead
// of catching up in a burst.
class PeriodicTimer {
public:
  PeriodicTimer(uint32_t delay, AutoResetEvent& event) : period_(delay), event_(event) {
    thread_ = std::thread([this] { Run(); });
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    stop_.notify_one();
    thread_.join();
  }

private:
  void Run() {
    auto next = Clock::now() + period_;
    std::unique_lock<std::mutex> guard(lock_);
    while (!stop_.wait_until(guard, next, [this] { return stopping_; })) {
      event_.Set();
      next += period_;
      const auto now = Clock::now();
      if (next < now) next = now + period_;
    }
  }

  const std::chrono::milliseconds period_;
  AutoResetEvent& event_;
  std::mutex lock_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

// The running timers by id. Timers still running when the shared object is
// unloaded (or the program ends) are stopped then, before the table goes.
struct TimerTable {
  ~TimerTable() {
    std::lock_guard<std::mutex> guard(lock);
    for (auto& entry : timers) entry.second->Stop();
  }
  std::mutex lock;
  std::map<uint32_t, std::unique_ptr<PeriodicTimer>> timers;
  uint32_t lastId = 0;
};

TimerTable& Timers() {
  static TimerTable table;
  return table;
}

}  // namespace

TimerCaps GetTimerCaps() { return kTimerCaps; }

uint32_t StartPeriodicTimer(uint32_t delay, uint32_t /*resolution*/, AutoResetEvent& event) {
  if (delay < kTimerCaps.wPeriodMin || delay > kTimerCaps.wPeriodMax) return 0;
  TimerTable& table = Timers();
  std::lock_guard<std::mutex> guard(table.lock);
  do {
    ++table.lastId;
  } while (table.lastId == 0 || table.timers.count(table.lastId) != 0);
  try {
    auto& slot = table.timers[table.lastId];
    try {
      slot = std::make_unique<PeriodicTimer>(delay, event);
    } catch (const std::exception&) {
      table.timers.erase(table.lastId);
      return 0;
    }
  } catch (const std::exception&) {
    return 0;
  }
  return table.lastId;
}

bool KillPeriodicTimer(uint32_t id) {
  TimerTable& table = Timers();
  std::unique_ptr<PeriodicTimer> timer;
  {
    std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.timers.find(id);
    if (found == table.timers.end()) return false;
    timer = std::move(found->second);
    table.timers.erase(found);
  }
  timer->Stop();
  return true;
}

void SleepMs(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace ambrel::platform
