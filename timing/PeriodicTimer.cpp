#include "timing/PeriodicTimer.h"

#include "platform/MessageWait.h"
#include "platform/RuntimeText.h"

#include <mutex>  // std::lock_guard, std::unique_lock
#include <utility>

namespace ambrel {

std::atomic<int32_t> HiResTimerCount{0};

namespace {

using platform::AutoResetEvent;
using platform::kInfinite;

const char16_t kNoTimerText[] = u"THiResTimer-> Unable to create a timer: Out of resources!";
const char16_t kNoEndEventText[] = u"THiResTimer-> Unable to create an End event timer : Out of resources!";

// The close's wait slices for the library's main thread and for any other.
constexpr uint32_t kMainThreadWaitMs = 200;
constexpr uint32_t kOtherThreadWaitMs = 3000;
// The per-tick lines are logged for the first iterations only.
constexpr int64_t kDetailedIterations = 2;

// The start event of every opening. An opening waits on it with
// OpeningHandshake held, from its worker's start until the worker has
// announced itself, so that only that worker can set it meanwhile; a worker
// sets it once, at its start. Null when the system had no event for it:
// openings then do not wait.
AutoResetEvent* SharedStartedEvent() {
  static const std::unique_ptr<AutoResetEvent> event = AutoResetEvent::Create();
  return event.get();
}
platform::Mutex OpeningHandshake;

// A reference to an event that `owner` keeps alive, sharing its count.
template <typename Owner>
std::shared_ptr<AutoResetEvent> HeldBy(const std::shared_ptr<Owner>& owner, AutoResetEvent* event) {
  return std::shared_ptr<AutoResetEvent>(owner, event);
}

}  // namespace

// ---------------------------------------------------------------- TTimerThread

// One block for the object and its count.
std::shared_ptr<TTimerThread> TTimerThread::Allocate() {
  try {
    return std::make_shared<TTimerThread>(Key());
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The thread holds the worker through self_ from its start to its end; its
// body holds only the plain pointer, which needs no storage of its own.
bool TTimerThread::CreateThread() {
  thread_ = platform::DetachedThread::CreateSuspended([this] { Run(); });
  if (thread_ == nullptr) return false;
  self_ = shared_from_this();
  thread_->SetPriorityHighest();
  TimerLog({u"TTimerThread-> Created ... in thread : ", LogHex(platform::CurrentThreadId()), u" Owner= "});
  return true;
}

void TTimerThread::Attach(THiResTimer* timer, Events events) {
  timer_ = timer;
  events_ = std::move(events);
}

void TTimerThread::Start() {
  platform::DetachedThread* const thread = std::exchange(thread_, nullptr);
  thread->Start();
}

void TTimerThread::Discard() {
  platform::DetachedThread* const thread = std::exchange(thread_, nullptr);
  thread->Discard();
  self_.reset();
}

void TTimerThread::Run() {
  const std::shared_ptr<TTimerThread> self = std::move(self_);
  Execute();
}

void TTimerThread::Log(const char16_t* text, const char16_t* separator) const {
  TimerLog({text, LogHex(threadId_.load()), separator});
}

void TTimerThread::Execute() {
  try {
    threadId_.store(platform::CurrentThreadId());
    Log(u"TTimerThread-> RUN : ");
    if (events_.started) {
      events_.started->Set();
      events_.started = nullptr;
    }
    ServeTicks();
  } catch (...) {
  }
  try {
    Log(u"TTimerThread-> SetEnv End ");
  } catch (...) {
  }
  // From here on the timer may be gone: only this opening's own end event
  // is used.
  events_.end->Set();
}

void TTimerThread::ServeTicks() {
  for (int64_t n = 1; !Terminated(); ++n) {
    const bool detailed = n <= kDetailedIterations;
    if (detailed) Log(u"TTimerThread-> wait for timer or kill event ");
    events_.tick->Wait(kInfinite);
    if (detailed) Log(u"TTimerThread-> release event ");
    if (Terminated()) break;
    RunHandler(n);
  }
}

// The handler is copied out of the timer, so that a new handler stored
// meanwhile does not change the one that runs.
void TTimerThread::RunHandler(int64_t iteration) {
  const TNotifyEvent handler = timer_->OnTimer();
  if (!handler) {
    Log(u"TTimerThread-> Ontimer NOT executed.....");
    return;
  }
  const bool detailed = iteration <= kDetailedIterations;
  try {
    if (detailed) Log(u"TTimerThread-> Ontimer will be executed soon .....");
    handler(timer_);
    if (detailed) Log(u"TTimerThread-> Ontimer executed.....");
  } catch (...) {
    Log(u"TTimerThread-> Ontimer except...", u" from ");
  }
}

// ---------------------------------------------------------------- THiResTimer

THiResTimer::THiResTimer() {
  const int32_t count = ++HiResTimerCount;
  TimerLog(u"");
  TimerLog({u"THiResTimer-> creating HiresTimer .... ", LogDecimal(count)});
}

THiResTimer::~THiResTimer() {
  enabled_.store(false);
  try {
    TimerLog(u"THiResTimer-> Killing HiresTimer : ");
    UpdateTimer();
  } catch (...) {
  }
  try {
    TimerLog(u"THiResTimer->  will kill HiresTimer : ");
    --HiResTimerCount;
    TimerLog(u"THiResTimer->  killed  : ");
    TimerLog(u"");
  } catch (...) {
  }
}

TNotifyEvent THiResTimer::OnTimer() const {
  std::lock_guard<platform::Mutex> guard(onTimerLock_);
  return onTimer_;
}

void THiResTimer::SetEnabled(bool value) {
  if (value == enabled_.load()) return;
  TimerLog(value ? u"THiResTimer-> Update Timer to TRUE : " : u"THiResTimer-> Update Timer to FALSE : ");
  enabled_.store(value);
  UpdateTimer();
}

void THiResTimer::SetInterval(int32_t value) {
  if (value == interval_.load()) return;
  interval_.store(value);
  UpdateTimer();
}

void THiResTimer::SetResolution(int32_t value) {
  if (value == resolution_.load()) return;
  resolution_.store(value);
  UpdateTimer();
}

void THiResTimer::SetOnTimer(TNotifyEvent value) {
  if (!value) SetEnabled(false);
  std::lock_guard<platform::Mutex> guard(onTimerLock_);
  onTimer_ = std::move(value);
}

void THiResTimer::FinishClose() {
  if (!endRequested_) return;
  std::unique_lock<platform::Mutex> guard(updateLock_);
  CloseTimer(guard);
}

void THiResTimer::UpdateTimer() {
  TimerLog({u"THiResTimer-> Update close/open Timer  : ", worker_ ? u"Thread is NOT nil" : u"Thread is nil"});
  std::unique_lock<platform::Mutex> guard(updateLock_);
  CloseTimer(guard);
  OpenTimer(guard);
}

bool THiResTimer::ShouldOpen() const {
  if (interval_.load() <= 0 || !enabled_.load()) return false;
  std::lock_guard<platform::Mutex> guard(onTimerLock_);
  return static_cast<bool>(onTimer_);
}

// While the worker of a close that gave up still runs nothing new opens.
void THiResTimer::OpenTimer(std::unique_lock<platform::Mutex>& guard) {
  if (!ShouldOpen() || !workerEnded_.load()) return;
  const std::shared_ptr<TTimerThread> worker = TTimerThread::Allocate();
  if (!worker) throw EHiResTimer(kNoEndEventText);
  const TTimerThread::Events events = CreateEvents(worker);

  TimerLog({u"THiResTimer-> Timer WperiodMin : ", LogDecimal(platform::GetTimerCaps().wPeriodMin)});

  if (!worker->CreateThread()) {
    ReleaseEvents();
    throw EHiResTimer(kNoTimerText);
  }
  try {
    worker->Attach(this, events);
  } catch (...) {
    worker->Discard();
    ReleaseEvents();
    throw;
  }
  worker_ = worker;
  workerEnded_.store(false);

  StartMultimediaTimer();
  {
    std::lock_guard<platform::Mutex> handshake(OpeningHandshake);
    worker->Start();
    if (startedEvent_) {
      startedEvent_->Wait(kInfinite);
      startedEvent_.reset();
    }
  }
  TimerLog({u"THiResTimer-> TimerID ", LogHex(timerId_.load()), u" in ", LogHex(platform::CurrentThreadId()), u" "});
  if (timerId_.load() == 0) {
    CloseTimer(guard);
    throw EHiResTimer(kNoTimerText);
  }
}

// A missing start event is not an error: the opening then does not wait for
// the worker to run. The tick and end events belong to the worker object of
// this opening; the start event is shared by all openings (see
// SharedStartedEvent), referenced without being owned.
TTimerThread::Events THiResTimer::CreateEvents(const std::shared_ptr<TTimerThread>& holder) {
  holder->ownedEnd_ = AutoResetEvent::Create();
  if (!holder->ownedEnd_) throw EHiResTimer(kNoEndEventText);
  endEvent_ = HeldBy(holder, holder->ownedEnd_.get());
  if (AutoResetEvent* const started = SharedStartedEvent())
    startedEvent_ = std::shared_ptr<AutoResetEvent>(std::shared_ptr<void>(), started);
  holder->ownedTick_ = AutoResetEvent::Create();
  if (!holder->ownedTick_) {
    ReleaseEvents();
    throw EHiResTimer(kNoTimerText);
  }
  tickEvent_ = HeldBy(holder, holder->ownedTick_.get());
  return TTimerThread::Events{tickEvent_.get(), endEvent_.get(), startedEvent_.get()};
}

// Interval is positive here; a negative Resolution cannot be handed to the
// system. The opening then releases what it created, and since its worker
// never ran no close waits for it.
void THiResTimer::StartMultimediaTimer() {
  const int32_t resolution = resolution_.load();
  if (resolution < 0) {
    ReleaseFailedOpening();
    throw ERangeError(RuntimeMessage(RuntimeText::RangeError));
  }
  timerId_.store(platform::StartPeriodicTimer(static_cast<uint32_t>(interval_.load()),
                                              static_cast<uint32_t>(resolution), *tickEvent_));
}

void THiResTimer::ReleaseFailedOpening() {
  worker_->Discard();
  ReleaseEvents();
  workerEnded_.store(true);
}

void THiResTimer::ReleaseEvents() {
  tickEvent_.reset();
  endEvent_.reset();
  startedEvent_.reset();
}

// The wait for the worker's end runs with the lock released: the host's
// messages dispatched meanwhile run the host's code, which may leave the wait
// by unwinding (a host's exception); nothing is then left locked, and the
// close is finished by the next effective write, FinishClose or the
// destructor. A close that the worker's handler finished meanwhile (its own
// timer reconfigured) is left as it found it.
void THiResTimer::CloseTimer(std::unique_lock<platform::Mutex>& guard) {
  if (workerEnded_.load()) return;
  const uint32_t cur = platform::CurrentThreadId();
  try {
    // A close that gave up has stopped the multimedia timer (whose id the
    // system may since have given to another timer) and woken the worker:
    // only the wait is left.
    if (!endRequested_) {
      if (!platform::KillPeriodicTimer(timerId_.load())) LogIds(u"THiResTimer->Unable to kill timer : ", cur);
      worker_->Terminate();
      endRequested_ = true;
      LogIds(u"THiResTimer->Set Last Event .. to terminate thread : ", cur);
      tickEvent_->Set();
    }
    const uint32_t tid = worker_->ThreadID();
    bool ended = true;
    if (cur != tid) {
      // The worker and its end event stay alive for the wait through a
      // member, not a local: a wait left by unwinding leaks no reference.
      closingWorker_ = worker_;
      AutoResetEvent& end = *endEvent_;
      guard.unlock();
      ended = WaitForWorkerEnd(cur, end);
      guard.lock();
      const std::shared_ptr<TTimerThread> closing = std::move(closingWorker_);
      if (worker_ != closing || workerEnded_.load()) return;
    }
    if (!ended) {
      LogIds(u"THiResTimer->Close given up, thread still running : ", cur);
      return;
    }
    endRequested_ = false;
    TimerLog({u"THiResTimer-> ", u" :: HiresTimer to be Killed -> ", LogHex(tid), u", current thread -> ",
              LogHex(cur), u" Main thread = ", LogHex(platform::MainThreadId()), u"  "});
    endEvent_.reset();
    tickEvent_.reset();
    workerEnded_.store(true);
  } catch (...) {
    try {
      LogIds(u"THiResTimer-> CloseTimer Exception ->", cur);
    } catch (...) {
    }
  }
}

// On the worker itself (a handler that reconfigures its own timer) there is
// nothing to wait for: the worker ends once the handler returns (CloseTimer
// does not call this then). Elsewhere the wait comes in slices, with one
// round of the message dispatching after each, until the end event, a
// failed wait or the limit.
bool THiResTimer::WaitForWorkerEnd(uint32_t cur, AutoResetEvent& end) {
  platform::MessageWait wait;
  wait.event = &end;
  wait.limitMs = closeWaitLimitMs_;
  wait.sliceMs = kMainThreadWaitMs;
  if (cur != platform::MainThreadId()) {
    LogIds(u"THiResTimer->Waits that thread terminates completly : ", cur);
    wait.sliceMs = kOtherThreadWaitMs;
  }
  struct RoundLog {
    const THiResTimer* timer;
    uint32_t cur;
  } const log{this, cur};
  wait.context = &log;
  wait.beforeRound = [](const void* context) {
    const RoundLog& round = *static_cast<const RoundLog*>(context);
    round.timer->LogIds(u"THiResTimer->Application.ProcessMessages ", round.cur);
  };
  return platform::WaitDispatchingMessages(wait);
}

void THiResTimer::LogIds(const char16_t* text, uint32_t cur) const {
  TimerLog({text, LogHex(cur), u"  "});
}

}  // namespace ambrel
