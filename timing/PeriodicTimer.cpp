#include "timing/PeriodicTimer.h"
#include "platform/RuntimeText.h"
#include "protocol/NumberText.h"

#include <chrono>
#include <utility>

namespace ambrel {

std::atomic<int32_t> HiResTimerCount{0};

namespace {

using platform::AutoResetEvent;
using platform::kInfinite;
using platform::WaitResult;

const char16_t kNoTimerText[] = u"THiResTimer-> Unable to create a timer: Out of resources!";
const char16_t kNoEndEventText[] = u"THiResTimer-> Unable to create an End event timer : Out of resources!";

// The close's wait slices for the library's main thread and for any other.
constexpr uint32_t kMainThreadWaitMs = 200;
constexpr uint32_t kOtherThreadWaitMs = 3000;
// The per-tick lines are logged for the first iterations only.
constexpr int64_t kDetailedIterations = 2;

// A value as a log line writes it: upper-case hexadecimal, at least 4
// digits, no prefix; on the stack.
class Hex {
public:
  explicit Hex(uint32_t value) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    char16_t* at = units_ + sizeof units_ / sizeof units_[0];
    int digits = 0;
    do {
      *--at = kDigits[value & 0xF];
      value >>= 4;
      ++digits;
    } while (value != 0 || digits < 4);
    text_ = std::u16string_view(at, static_cast<size_t>(units_ + sizeof units_ / sizeof units_[0] - at));
  }
  operator std::u16string_view() const { return text_; }

private:
  char16_t units_[8];
  std::u16string_view text_;
};

// A count in decimal, on the stack.
class Decimal {
public:
  explicit Decimal(int64_t value) : text_(IntToText(value, units_)) {}
  operator std::u16string_view() const { return text_; }

private:
  TNumberText units_;
  std::u16string_view text_;
};

struct LogSink {
  platform::Mutex lock;
  std::function<void(const std::u16string&)> sink;
};

LogSink& TheLogSink() {
  static LogSink sink;
  return sink;
}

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

// The sink is called under the lock, so lines reach it one at a time. A sink
// must not log itself; whatever it raises is dropped.
void TimerLog(const std::u16string& line) {
  LogSink& log = TheLogSink();
  std::lock_guard<platform::Mutex> guard(log.lock);
  if (!log.sink) return;
  try {
    log.sink(line);
  } catch (...) {
  }
}

// A line is composed only when a sink will receive it: without one, logging
// costs no text at all.
void TimerLog(std::initializer_list<std::u16string_view> pieces) {
  LogSink& log = TheLogSink();
  std::lock_guard<platform::Mutex> guard(log.lock);
  if (!log.sink) return;
  try {
    std::u16string line;
    for (const std::u16string_view piece : pieces) line += piece;
    log.sink(line);
  } catch (...) {
  }
}

void SetTimerLogSink(std::function<void(const std::u16string&)> sink) {
  LogSink& log = TheLogSink();
  std::lock_guard<platform::Mutex> guard(log.lock);
  log.sink = std::move(sink);
}

// ---------------------------------------------------------------- TTimerThread

std::shared_ptr<TTimerThread> TTimerThread::create(const std::u16string& ownerName) {
  std::shared_ptr<TTimerThread> worker = Allocate();
  if (!worker || !worker->CreateThread(ownerName)) return nullptr;
  return worker;
}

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
bool TTimerThread::CreateThread(const std::u16string& ownerName) {
  thread_ = platform::DetachedThread::CreateSuspended([this] { Run(); });
  if (thread_ == nullptr) return false;
  self_ = shared_from_this();
  thread_->SetPriorityHighest();
  TimerLog({u"TTimerThread-> Created ... in thread : ", Hex(platform::CurrentThreadId()), u" Owner= ",
            ownerName});
  return true;
}

void TTimerThread::Attach(THiResTimer* timer, const std::u16string& ownerName, Events events) {
  HiResTimer = timer;
  OwnerName = ownerName;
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
  TimerLog({text, Hex(FThreadID.load()), separator, OwnerName});
}

void TTimerThread::Execute() {
  try {
    FThreadID.store(platform::CurrentThreadId());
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
  const TNotifyEvent handler = HiResTimer->OnTimer();
  if (!handler) {
    Log(u"TTimerThread-> Ontimer NOT executed.....");
    return;
  }
  const bool detailed = iteration <= kDetailedIterations;
  try {
    if (detailed) Log(u"TTimerThread-> Ontimer will be executed soon .....");
    handler(HiResTimer);
    if (detailed) Log(u"TTimerThread-> Ontimer executed.....");
  } catch (...) {
    Log(u"TTimerThread-> Ontimer except...", u" from ");
  }
}

// ---------------------------------------------------------------- THiResTimer

THiResTimer::THiResTimer() {
  const int32_t count = ++HiResTimerCount;
  TimerLog(u"");
  TimerLog({u"THiResTimer-> creating HiresTimer .... ", Decimal(count)});
}

THiResTimer::~THiResTimer() {
  FEnabled.store(false);
  try {
    TimerLog({u"THiResTimer-> Killing HiresTimer : ", Name()});
    UpdateTimer();
  } catch (...) {
  }
  try {
    TimerLog({u"THiResTimer->  will kill HiresTimer : ", Name()});
    --HiResTimerCount;
    TimerLog({u"THiResTimer->  killed  : ", Name()});
    TimerLog(u"");
  } catch (...) {
  }
}

TNotifyEvent THiResTimer::OnTimer() const {
  std::lock_guard<platform::Mutex> guard(OnTimerLock);
  return FOnTimer;
}

void THiResTimer::SetEnabled(bool value) {
  if (value == FEnabled.load()) return;
  TimerLog({value ? u"THiResTimer-> Update Timer to TRUE : " : u"THiResTimer-> Update Timer to FALSE : ", Name()});
  FEnabled.store(value);
  UpdateTimer();
}

void THiResTimer::SetInterval(int32_t value) {
  if (value == FInterval.load()) return;
  FInterval.store(value);
  UpdateTimer();
}

void THiResTimer::SetResolution(int32_t value) {
  if (value == FResolution.load()) return;
  FResolution.store(value);
  UpdateTimer();
}

void THiResTimer::SetOnTimer(TNotifyEvent value) {
  if (!value) SetEnabled(false);
  std::lock_guard<platform::Mutex> guard(OnTimerLock);
  FOnTimer = std::move(value);
}

void THiResTimer::FinishClose() {
  if (!endRequested_) return;
  std::lock_guard<platform::Mutex> guard(TimerCriticalSection);
  CloseTimer();
}

void THiResTimer::UpdateTimer() {
  TimerLog({u"THiResTimer-> Update close/open Timer  : ", Name(),
            TimerThread ? u"Thread is NOT nil" : u"Thread is nil"});
  std::lock_guard<platform::Mutex> guard(TimerCriticalSection);
  CloseTimer();
  OpenTimer();
}

bool THiResTimer::ShouldOpen() const {
  if (FInterval.load() <= 0 || !FEnabled.load()) return false;
  std::lock_guard<platform::Mutex> guard(OnTimerLock);
  return static_cast<bool>(FOnTimer);
}

// While the worker of a close that gave up still runs nothing new opens.
void THiResTimer::OpenTimer() {
  if (!ShouldOpen() || !timerThreadDestroyed.load()) return;
  const std::shared_ptr<TTimerThread> worker = TTimerThread::Allocate();
  if (!worker) throw EHiResTimer(kNoEndEventText);
  const TTimerThread::Events events = CreateEvents(worker);

  Timecapas = platform::GetTimerCaps();
  TimerLog({u"THiResTimer-> Timer WperiodMin : ", Decimal(Timecapas.wPeriodMin)});

  if (!worker->CreateThread(Name())) {
    ReleaseEvents();
    throw EHiResTimer(kNoTimerText);
  }
  try {
    worker->Attach(this, Name(), events);
  } catch (...) {
    worker->Discard();
    ReleaseEvents();
    throw;
  }
  TimerThread = worker;
  timerThreadDestroyed.store(false);

  StartMultimediaTimer();
  {
    std::lock_guard<platform::Mutex> handshake(OpeningHandshake);
    worker->Start();
    if (ThreadTimerHasStartedEvent) {
      ThreadTimerHasStartedEvent->Wait(kInfinite);
      ThreadTimerHasStartedEvent.reset();
    }
  }
  TimerLog({u"THiResTimer-> TimerID ", Hex(TimerID.load()), u" in ", Hex(platform::CurrentThreadId()), u" ",
            Name()});
  if (TimerID.load() == 0) {
    CloseTimer();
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
  TimerEndEvent = HeldBy(holder, holder->ownedEnd_.get());
  if (AutoResetEvent* const started = SharedStartedEvent())
    ThreadTimerHasStartedEvent = std::shared_ptr<AutoResetEvent>(std::shared_ptr<void>(), started);
  holder->ownedTick_ = AutoResetEvent::Create();
  if (!holder->ownedTick_) {
    ReleaseEvents();
    throw EHiResTimer(kNoTimerText);
  }
  TimerEvent = HeldBy(holder, holder->ownedTick_.get());
  return TTimerThread::Events{TimerEvent.get(), TimerEndEvent.get(), ThreadTimerHasStartedEvent.get()};
}

// Interval is positive here; a negative Resolution cannot be handed to the
// system. The opening then releases what it created, and since its worker
// never ran no close waits for it.
void THiResTimer::StartMultimediaTimer() {
  const int32_t resolution = FResolution.load();
  if (resolution < 0) {
    ReleaseFailedOpening();
    throw ERangeError(RuntimeMessage(RuntimeText::RangeError));
  }
  TimerID.store(platform::StartPeriodicTimer(static_cast<uint32_t>(FInterval.load()),
                                             static_cast<uint32_t>(resolution), *TimerEvent));
}

void THiResTimer::ReleaseFailedOpening() {
  TimerThread->Discard();
  ReleaseEvents();
  timerThreadDestroyed.store(true);
}

void THiResTimer::ReleaseEvents() {
  TimerEvent.reset();
  TimerEndEvent.reset();
  ThreadTimerHasStartedEvent.reset();
}

void THiResTimer::CloseTimer() {
  if (timerThreadDestroyed.load()) return;
  const uint32_t cur = platform::CurrentThreadId();
  try {
    // A close that gave up has stopped the multimedia timer (whose id the
    // system may since have given to another timer) and woken the worker:
    // only the wait is left.
    if (!endRequested_) {
      if (!platform::KillPeriodicTimer(TimerID.load())) LogIds(u"THiResTimer->Unable to kill timer : ", cur);
      TimerThread->Terminate();
      endRequested_ = true;
      LogIds(u"THiResTimer->Set Last Event .. to terminate thread : ", cur);
      TimerEvent->Set();
    }
    const uint32_t tid = TimerThread->ThreadID();
    if (!WaitForWorkerEnd(cur, tid)) {
      LogIds(u"THiResTimer->Close given up, thread still running : ", cur);
      return;
    }
    endRequested_ = false;
    TimerLog({u"THiResTimer-> ", Name(), u" :: HiresTimer to be Killed -> ", Hex(tid), u", current thread -> ",
              Hex(cur), u" Main thread = ", Hex(platform::MainThreadId()), u"  ", Name()});
    TimerEndEvent.reset();
    TimerEvent.reset();
    timerThreadDestroyed.store(true);
  } catch (...) {
    try {
      LogIds(u"THiResTimer-> CloseTimer Exception ->", cur);
    } catch (...) {
    }
  }
}

// On the worker itself (a handler that reconfigures its own timer) there is
// nothing to wait for: the worker ends once the handler returns. Elsewhere
// the wait comes in slices, with one pass of the message processing after
// each, until the end event, a failed wait or the limit.
bool THiResTimer::WaitForWorkerEnd(uint32_t cur, uint32_t tid) {
  if (cur == tid) return true;
  uint32_t slice = kMainThreadWaitMs;
  if (cur != platform::MainThreadId()) {
    LogIds(u"THiResTimer->Waits that thread terminates completly : ", cur);
    slice = kOtherThreadWaitMs;
  }
  using Clock = std::chrono::steady_clock;
  const bool limited = closeWaitLimitMs_ != kInfinite;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limited ? closeWaitLimitMs_ : 0);
  for (;;) {
    uint32_t wait = slice;
    if (limited) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      if (left < wait) wait = static_cast<uint32_t>(left);
    }
    if (TimerEndEvent->Wait(wait) != WaitResult::Timeout) return true;
    LogIds(u"THiResTimer->Application.ProcessMessages ", cur);
    platform::ProcessMessages();
  }
}

void THiResTimer::LogIds(const char16_t* text, uint32_t cur) const {
  TimerLog({text, Hex(cur), u"  ", Name()});
}

}  // namespace ambrel
