// The periodic timer: when it opens and closes, how its worker runs the
// handler, how a close waits, its failures and its log lines.
#include "hostkit/JoinableThread.h"
#include "platform/Mutex.h"
#include "timing/PeriodicTimer.h"
#include "platform/RuntimeText.h"
#include "platform/TextConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace ambrel {
namespace {

using Clock = std::chrono::steady_clock;
using platform::CurrentThreadId;
using platform::MainThreadId;
using platform::SleepMs;

// Polls every few milliseconds until the condition holds or 10 s have gone.
bool WaitUntil(const std::function<bool()>& condition) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // The condition is tested before the deadline, so it runs at least once, and one that came true
  // during the last sleep still counts.
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    SleepMs(5);
  }
  return true;
}

// The expected log lines are built with this text, so it has to match the way the timer writes its
// thread ids.
std::string Hex(uint32_t value) { return Narrow(IntToHex(value, 4)); }

// Collects the timer's log lines while it lives.
class LogCapture {
public:
  LogCapture() {
    // Lines arrive from the test's thread and from the timer's worker, so lines_ is touched under
    // the lock. The sink keeps this object's address.
    SetTimerLogSink([this](const std::u16string& line) {
      std::lock_guard<platform::Mutex> guard(lock_);
      lines_.push_back(Narrow(line));
    });
  }
  // The sink has to go before lock_ and lines_ are destroyed, because it writes to both.
  ~LogCapture() { SetTimerLogSink(nullptr); }

  std::vector<std::string> Lines() const {
    std::lock_guard<platform::Mutex> guard(lock_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<platform::Mutex> guard(lock_);
    lines_.clear();
  }
  int Count(const std::string& prefix) const {
    std::lock_guard<platform::Mutex> guard(lock_);
    // rfind with position 0 can match at the start of the line only, which makes this a test for
    // the prefix. An empty prefix matches any line.
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
  }
  bool Has(const std::string& prefix) const { return Count(prefix) > 0; }
  bool WaitFor(const std::string& prefix, int count = 1) const {
    // Count takes and releases the lock for each poll, so the worker can go on logging while a
    // test waits. More lines than asked for also satisfy the wait.
    return WaitUntil([&] { return Count(prefix) >= count; });
  }

private:
  mutable platform::Mutex lock_;
  std::vector<std::string> lines_;
};

// A handler that records each call: its thread, its start and end, how many
// calls ran at once. `work` runs inside the call (call numbers start at 1).
class Probe {
public:
  // The worker reads this without a lock, so a test sets it before it opens the timer. Left empty,
  // the call is only recorded; what it throws goes on to the timer.
  std::function<void(int call, THiResTimer* sender)> work;

  TNotifyEvent Handler() {
    // The handler holds a plain pointer to this probe, so the probe must outlive the worker that
    // calls it.
    return [this](THiResTimer* sender) { OnTick(sender); };
  }
  int Calls() const { return calls_.load(); }
  int MaxAtOnce() const { return maxAtOnce_.load(); }
  bool WaitForCalls(int count) const {
    return WaitUntil([&] { return Calls() >= count; });
  }
  std::vector<uint32_t> Threads() const {
    std::lock_guard<platform::Mutex> guard(lock_);
    return threads_;
  }
  std::vector<Clock::time_point> Starts() const {
    std::lock_guard<platform::Mutex> guard(lock_);
    return starts_;
  }
  std::vector<Clock::time_point> Ends() const {
    std::lock_guard<platform::Mutex> guard(lock_);
    return ends_;
  }

private:
  void OnTick(THiResTimer* sender) {
    // fetch_add returns the old value, so the first call gets 1. The count rises before the thread
    // and the start are stored: a reader that has just seen a call may still find threads_ one
    // entry short.
    const int call = calls_.fetch_add(1) + 1;
    {
      std::lock_guard<platform::Mutex> guard(lock_);
      threads_.push_back(CurrentThreadId());
      starts_.push_back(Clock::now());
    }
    const int atOnce = running_.fetch_add(1) + 1;
    int seen = maxAtOnce_.load();
    // A failed exchange reloads `seen`, and the loop ends once the stored maximum is at least
    // atOnce. If a second call entered while the first ran, atOnce would be 2 against a stored 1,
    // and 2 would stay for the test to see.
    while (atOnce > seen && !maxAtOnce_.compare_exchange_weak(seen, atOnce)) {
    }
    // The destructor also runs when `work` throws. Without it a handler that raises would leave
    // running_ too high, and the next call would look like an overlap.
    struct Leave {
      Probe& probe;
      ~Leave() {
        probe.running_.fetch_sub(1);
        std::lock_guard<platform::Mutex> guard(probe.lock_);
        probe.ends_.push_back(Clock::now());
      }
    } leave{*this};
    if (work) work(call, sender);
  }

  std::atomic<int> calls_{0};
  std::atomic<int> running_{0};
  std::atomic<int> maxAtOnce_{0};
  mutable platform::Mutex lock_;
  std::vector<uint32_t> threads_;
  std::vector<Clock::time_point> starts_;
  std::vector<Clock::time_point> ends_;
};

// The message of the exception that `write` raises; empty when it raises none.
template <class E>
std::string RaisedMessage(const std::function<void()>& write) {
  // An exception of another type than E passes through and fails the test. An exception with an
  // empty message looks like none, so the callers compare with a text that isn't empty.
  try {
    write();
  } catch (const E& e) {
    return Narrow(e.Message());
  }
  return {};
}

// These are prefixes for LogCapture. Several of them end where the timer puts the thread id, so
// that a test can append Hex(id) and pin the line to one thread. Spaces and dots count.
const std::string kCreated = "TTimerThread-> Created ... in thread : ";
const std::string kRun = "TTimerThread-> RUN : ";
const std::string kEnd = "TTimerThread-> SetEnv End ";
const std::string kLastEvent = "THiResTimer->Set Last Event .. to terminate thread : ";
const std::string kProcessMessages = "THiResTimer->Application.ProcessMessages ";
const std::string kOutOfResources = "THiResTimer-> Unable to create a timer: Out of resources!";

// Members are destroyed in reverse order: the timer goes before the handler
// it calls and before the log it writes to.
class HiResTimerTest : public ::testing::Test {
protected:
  void Open(int32_t interval = 100) {
    // The handler and the Interval are stored while the timer is still disabled, so the write of
    // Enabled makes the one opening. With Enabled first, the handler would open nothing by itself
    // and the Interval would do it.
    timer->SetOnTimer(probe.Handler());
    timer->SetInterval(interval);
    timer->SetEnabled(true);
  }
  uint32_t Worker() const {
    const auto threads = probe.Threads();
    // This is the thread of the first recorded call, and 0 while there is none. After a reopening
    // it still names the first worker, not the current one.
    return threads.empty() ? 0 : threads.front();
  }

  LogCapture log;
  Probe probe;
  std::unique_ptr<THiResTimer> timer = std::make_unique<THiResTimer>();
};

TEST_F(HiResTimerTest, ANewTimerIsClosedWithItsInitialValues) {
  EXPECT_FALSE(timer->Enabled());
  EXPECT_EQ(timer->Interval(), 1000);
  EXPECT_EQ(timer->Resolution(), 100);
  EXPECT_FALSE(timer->OnTimer());
  EXPECT_TRUE(timer->Name().empty());
  // The fixture builds the log before the timer, so the constructor's lines are captured. The
  // counter still has the value that was logged, as no other timer was created since.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "", "THiResTimer-> creating HiresTimer .... " + std::to_string(HiResTimerCount.load())}));
}

TEST_F(HiResTimerTest, DestroyingATimerNeverOpenedNeitherWaitsNorTouchesTheMultimediaTimer) {
  const int32_t live = HiResTimerCount.load();
  timer->SetInterval(200);  // closed and disabled: nothing to do
  // The write of the Interval went through UpdateTimer and logged a line, which would spoil the
  // exact comparison below.
  log.Clear();
  timer.reset();
  // The whole list is compared: a kill of the multimedia timer or a wait for a worker would add a
  // line of its own.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "THiResTimer-> Killing HiresTimer : ",
                             "THiResTimer-> Update close/open Timer  : Thread is nil",
                             "THiResTimer->  will kill HiresTimer : ",
                             "THiResTimer->  killed  : ",
                             "",
                         }));
  EXPECT_EQ(HiResTimerCount.load(), live - 1);
}

// Each sequence of writes leaves one of the conditions of an opening unmet.
TEST_F(HiResTimerTest, WritesThatLeaveAConditionUnmetOpenNothing) {
  struct Case {
    const char* name;
    std::function<void(THiResTimer&, const TNotifyEvent&)> writes;
  };
  const Case cases[] = {
      {"Interval and Resolution while disabled",
       [](THiResTimer& t, const TNotifyEvent& h) {
         t.SetOnTimer(h);
         t.SetInterval(100);
         t.SetResolution(10);
       }},
      {"Enabled without a handler", [](THiResTimer& t, const TNotifyEvent&) { t.SetEnabled(true); }},
      {"a handler after Enabled",
       [](THiResTimer& t, const TNotifyEvent& h) {
         // SetOnTimer with a handler only stores it and does not call UpdateTimer, so this order
         // leaves the timer closed although all its conditions are met afterwards.
         t.SetEnabled(true);
         t.SetOnTimer(h);
       }},
      {"Interval 0",
       [](THiResTimer& t, const TNotifyEvent& h) {
         t.SetInterval(0);
         t.SetOnTimer(h);
         t.SetEnabled(true);
       }},
      {"a negative Interval",
       [](THiResTimer& t, const TNotifyEvent& h) {
         t.SetInterval(-100);
         t.SetOnTimer(h);
         t.SetEnabled(true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    THiResTimer subject;
    c.writes(subject, probe.Handler());
    // The log is not cleared between the cases, so a worker created by an earlier case would show
    // up here as well.
    EXPECT_FALSE(log.Has(kCreated));
  }
  // The subjects are destroyed by now; the pause gives a worker left behind by one of them the
  // time to call the probe.
  SleepMs(300);
  EXPECT_EQ(probe.Calls(), 0);
}

TEST_F(HiResTimerTest, AHandlerStoredAfterEnabledRunsOnceAnotherPropertyChanges) {
  timer->SetEnabled(true);
  timer->SetOnTimer(probe.Handler());
  EXPECT_FALSE(log.Has(kCreated));
  // 100 differs from the initial 1000, so the setter reaches UpdateTimer, which now finds the
  // handler. Writing 1000 would return early and open nothing.
  timer->SetInterval(100);
  EXPECT_EQ(log.Count(kCreated), 1);
  EXPECT_TRUE(probe.WaitForCalls(1));
}

TEST_F(HiResTimerTest, TheHandlerRunsOnTheWorkerAndTheLinesNameTheThreads) {
  const std::string main = Hex(CurrentThreadId());
  Open();
  // The worker makes its calls one after the other, so once call 4 is counted the first three
  // iterations are complete, with both lines that follow a handler's return in the two detailed
  // ones.
  ASSERT_TRUE(probe.WaitForCalls(4));
  const uint32_t worker = Worker();
  const auto threads = probe.Threads();
  EXPECT_NE(worker, CurrentThreadId());
  EXPECT_TRUE(std::all_of(threads.begin(), threads.end(), [&](uint32_t id) { return id == worker; }));
  EXPECT_TRUE(timer->OnTimer());

  const std::string w = Hex(worker);
  EXPECT_EQ(log.Count(kCreated + main + " Owner= "), 1);
  EXPECT_EQ(log.Count("THiResTimer-> Timer WperiodMin : " + std::to_string(platform::GetTimerCaps().wPeriodMin)), 1);
  EXPECT_EQ(log.Count(kRun + w + " Owner="), 1);
  EXPECT_EQ(log.Count("THiResTimer-> TimerID "), 1);
  // An id of 0 is what a failed start of the multimedia timer gives.
  EXPECT_FALSE(log.Has("THiResTimer-> TimerID 0000 "));
  // The per-tick lines come for the first two iterations only.
  EXPECT_EQ(log.Count("TTimerThread-> wait for timer or kill event " + w + " Owner="), 2);
  EXPECT_EQ(log.Count("TTimerThread-> release event " + w + " Owner="), 2);
  EXPECT_EQ(log.Count("TTimerThread-> Ontimer will be executed soon ....." + w + " Owner="), 2);
  EXPECT_EQ(log.Count("TTimerThread-> Ontimer executed....." + w + " Owner="), 2);

  timer->SetEnabled(false);
  EXPECT_TRUE(log.Has("THiResTimer-> Update Timer to FALSE : "));
  EXPECT_TRUE(log.Has("THiResTimer-> Update close/open Timer  : Thread is NOT nil"));
  EXPECT_TRUE(log.Has(kLastEvent + main + "  "));
  // The worker logs this line before it sets its end event, and the close waits for that event, so
  // the line is there without polling.
  EXPECT_EQ(log.Count(kEnd + w + " Owner="), 1);
  EXPECT_TRUE(log.Has("THiResTimer->  :: HiresTimer to be Killed -> " + w + ", current thread -> " + main +
                      " Main thread = " + main + "  "));
  // This line belongs to a close on a thread other than the main one; the test closes on the main
  // thread.
  EXPECT_FALSE(log.Has("THiResTimer->Waits that thread terminates completly"));
  EXPECT_FALSE(log.Has("THiResTimer->Unable to kill timer"));

  const int calls = probe.Calls();
  SleepMs(300);
  EXPECT_EQ(probe.Calls(), calls) << "no call after the close";
}

TEST_F(HiResTimerTest, WritingTheCurrentValuesDoesNotRestartAnOpenTimer) {
  Open();
  ASSERT_TRUE(probe.WaitForCalls(1));
  log.Clear();
  timer->SetEnabled(true);
  timer->SetInterval(100);
  timer->SetResolution(100);
  // Each setter compares with the stored value and returns before it logs, so even the line of
  // UpdateTimer is missing. 100 is the initial Resolution.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{});
  ASSERT_TRUE(probe.WaitForCalls(3));
  const auto threads = probe.Threads();
  EXPECT_EQ(std::set<uint32_t>(threads.begin(), threads.end()).size(), 1u);

  timer->SetInterval(150);  // a new value restarts it
  // The log was cleared after the first opening, so the end line is the old worker's and the run
  // line the new one's. The opening waits for the new worker to announce itself, which it does
  // after its run line.
  EXPECT_EQ(log.Count(kEnd), 1);
  EXPECT_EQ(log.Count(kRun), 1);
}

TEST_F(HiResTimerTest, IntervalZeroClosesTheTimerAndEnabledStaysTrue) {
  Open();
  ASSERT_TRUE(probe.WaitForCalls(1));
  log.Clear();
  // UpdateTimer closes first and then asks ShouldOpen, which refuses an Interval of 0. Nothing on
  // this path writes Enabled.
  timer->SetInterval(0);
  EXPECT_TRUE(timer->Enabled());
  EXPECT_EQ(log.Count(kEnd), 1) << "the worker has ended when the write returns";
  EXPECT_FALSE(log.Has(kCreated));

  // Taken while no worker runs, so a higher count can only come from the worker that the next
  // write opens.
  const int calls = probe.Calls();
  timer->SetInterval(100);
  EXPECT_EQ(log.Count(kCreated), 1);
  EXPECT_TRUE(probe.WaitForCalls(calls + 1));
}

TEST_F(HiResTimerTest, ClearingTheHandlerDisablesTheTimer) {
  Open();
  ASSERT_TRUE(probe.WaitForCalls(1));
  log.Clear();
  // An empty handler makes SetOnTimer disable the timer before it stores the value, so the worker
  // has ended before the handler is gone.
  timer->SetOnTimer(nullptr);
  EXPECT_FALSE(timer->Enabled());
  EXPECT_FALSE(timer->OnTimer());
  EXPECT_TRUE(log.Has("THiResTimer-> Update Timer to FALSE : "));
  EXPECT_EQ(log.Count(kEnd), 1);
}

TEST_F(HiResTimerTest, ASlowHandlerRunsAgainAndAgainButNeverTwiceAtOnce) {
  // A call of 250 ms spans at least two ticks of the 100 ms period, so a tick is pending whenever
  // the handler returns. A second call could overlap only if something else than the one worker
  // made it.
  probe.work = [](int, THiResTimer*) { SleepMs(250); };
  Open(100);
  ASSERT_TRUE(probe.WaitForCalls(4));
  timer->SetEnabled(false);
  EXPECT_EQ(probe.MaxAtOnce(), 1);
  const auto threads = probe.Threads();
  EXPECT_EQ(std::set<uint32_t>(threads.begin(), threads.end()).size(), 1u);
}

// While the first call blocks for ten periods, the ticks collapse into one
// pending run: afterwards the calls come at the timer's pace again instead
// of draining a backlog in a burst.
TEST_F(HiResTimerTest, TicksDuringABlockedHandlerCollapseIntoOne) {
  probe.work = [](int call, THiResTimer*) {
    if (call == 1) SleepMs(1000);
  };
  Open(100);
  ASSERT_TRUE(probe.WaitForCalls(2));
  // Five more periods leave time for a backlog to show before the close.
  SleepMs(500);
  timer->SetEnabled(false);

  // The close has waited for the worker, so both lists are final and starts holds at least the two
  // calls awaited above, which makes begin() + 1 valid.
  const auto starts = probe.Starts();
  const auto ends = probe.Ends();
  ASSERT_GE(ends.size(), 1u);
  // The window is one and a half periods. The pending run comes at once and at most two regular
  // ticks fit in, for example 10 ms and 110 ms after the blocked call, which gives the limit of 3.
  // A backlog would add about ten.
  const auto burstEnd = ends.front() + std::chrono::milliseconds(150);
  const auto burst = std::count_if(starts.begin() + 1, starts.end(), [&](Clock::time_point t) { return t <= burstEnd; });
  EXPECT_LE(burst, 3) << "ticks piled up during the blocked call";
  EXPECT_EQ(probe.MaxAtOnce(), 1);
}

TEST_F(HiResTimerTest, AHandlerThatRaisesIsCalledAgainAtTheNextTick) {
  probe.work = [](int call, THiResTimer*) {
    switch (call) {
      // The three cases are the timer's own exception, a standard one and a value that is no
      // exception class at all. The worker has to survive each of them to reach call 5.
      case 1: throw EHiResTimer(u"handler failed");
      case 2: throw std::runtime_error("handler failed");
      case 3: throw 42;
      default: break;
    }
  };
  Open(50);
  ASSERT_TRUE(probe.WaitForCalls(5));
  timer->SetEnabled(false);
  // The line for a raising handler is not bound to the first two iterations, so the third failure
  // is logged too.
  EXPECT_EQ(log.Count("TTimerThread-> Ontimer except..." + Hex(Worker()) + " from "), 3);
}

// The handler holds on until the close has woken the worker, so the close
// surely has to wait for a handler that is still running.
TEST_F(HiResTimerTest, DisablingFromAnotherThreadReturnsOnlyAfterTheWorkerHasEnded) {
  std::atomic<bool> handlerDone{false};
  probe.work = [&](int call, THiResTimer*) {
    if (call != 1) return;
    log.WaitFor(kLastEvent);
    // The line awaited above is logged before the closing thread starts to wait. The extra 100 ms
    // let it get there while the handler still runs.
    SleepMs(100);
    handlerDone = true;
  };
  Open();
  ASSERT_TRUE(probe.WaitForCalls(1));

  bool doneAtReturn = false;
  bool endLoggedAtReturn = false;
  uint32_t closer = 0;
  hostkit::JoinableThread([&] {
    closer = CurrentThreadId();
    timer->SetEnabled(false);
    // Both values are taken on the closing thread right after the write returns. Read after Join,
    // they could also be true for a close that had returned too early.
    doneAtReturn = handlerDone.load();
    endLoggedAtReturn = log.Has(kEnd + Hex(Worker()));
  }).Join();

  EXPECT_TRUE(doneAtReturn);
  EXPECT_TRUE(endLoggedAtReturn);
  EXPECT_TRUE(log.Has("THiResTimer->Waits that thread terminates completly : " + Hex(closer) + "  "));
  // The close marks the worker as terminated before it sets the tick event, so that wake-up ends
  // the loop instead of making another call.
  EXPECT_EQ(probe.Calls(), 1);
}

#ifdef _WIN32
// A message-only window that counts the messages dispatched to it.
class MessageWindow {
public:
  MessageWindow() {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &Procedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "AmbrelTimerTestWindow";
    // The result is not looked at: registering the same name again fails, but the class is then
    // there already. A window that could not be made shows in Valid().
    RegisterClassA(&windowClass);
    window_ = CreateWindowExA(0, windowClass.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              windowClass.hInstance, nullptr);
  }
  ~MessageWindow() { DestroyWindow(window_); }
  bool Valid() const { return window_ != nullptr; }
  // Posting only queues the message for the thread that created the window, so the worker can call
  // this and return at once. The count rises when that thread dispatches it.
  void Post() const { PostMessageA(window_, WM_APP, 0, 0); }
  static int Dispatched() { return dispatched_.load(); }

private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) {
      ++dispatched_;
      return 0;
    }
    // The messages of the window's creation come through here too. Answering them with 0 would
    // make CreateWindowExA fail.
    return DefWindowProcA(window, message, wParam, lParam);
  }
  HWND window_ = nullptr;
  // Static because the window procedure has no object. The count is not reset for a new window, so
  // a test compares it with a value taken earlier.
  static inline std::atomic<int> dispatched_{0};
};
#endif

// While the main thread waits for the worker it keeps processing its window
// messages: the handler only returns once such a pass has happened during
// the wait (under Windows: once a message it posted has been dispatched).
TEST_F(HiResTimerTest, DisablingOnTheMainThreadKeepsProcessingMessagesWhileItWaits) {
  // The close takes its short wait slices and skips its waiting line on the main thread only, so
  // the test means nothing elsewhere.
  ASSERT_EQ(CurrentThreadId(), MainThreadId());
#ifdef _WIN32
  MessageWindow window;
  ASSERT_TRUE(window.Valid());
  // The count is captured here, when the lambda is made, so only messages dispatched later make
  // the condition true.
  const auto processed = [dispatched = MessageWindow::Dispatched()] { return MessageWindow::Dispatched() > dispatched; };
  const auto posted = [&] { window.Post(); };
#else
  const auto processed = [passes = platform::ProcessMessagesPasses()] {
    return platform::ProcessMessagesPasses() > passes;
  };
  const auto posted = [] {};
#endif
  std::atomic<bool> processedWhileWaiting{false};
  probe.work = [&](int call, THiResTimer*) {
    if (call != 1) return;
    log.WaitFor(kLastEvent);
    posted();
    // If the close waited without dispatching, this would give up after 10 s with false. The
    // handler then returns and the test fails instead of hanging.
    processedWhileWaiting = WaitUntil(processed);
  };
  Open();
  ASSERT_TRUE(probe.WaitForCalls(1));
  timer->SetEnabled(false);

  EXPECT_TRUE(processedWhileWaiting.load());
  EXPECT_TRUE(log.Has(kProcessMessages + Hex(CurrentThreadId()) + "  "));
  EXPECT_EQ(log.Count(kEnd), 1);
}

TEST_F(HiResTimerTest, AFailedOpeningLeavesEnabledTrueAndNothingRunning) {
  const platform::TimerCaps caps = platform::GetTimerCaps();
  // The value below is wPeriodMax + 1 and has to fit an int32_t: 0x7FFFFFFE still gives
  // 0x7FFFFFFF, the largest one, while 0x7FFFFFFF would not fit.
  if (caps.wPeriodMax >= 0x7FFFFFFFu) GTEST_SKIP() << "no Interval lies above the timer's range";
  const auto tooLong = static_cast<int32_t>(caps.wPeriodMax + 1);
  timer->SetOnTimer(probe.Handler());
  timer->SetInterval(tooLong);

  // SetEnabled stores the value before it opens, so the exception leaves Enabled true.
  EXPECT_EQ(RaisedMessage<EHiResTimer>([&] { timer->SetEnabled(true); }), kOutOfResources);
  EXPECT_TRUE(timer->Enabled());
  EXPECT_TRUE(log.Has("THiResTimer-> TimerID 0000 in "));
  // The worker was already running when the id turned out to be 0, so the opening goes through the
  // normal close, which tries to kill the id 0 and fails.
  EXPECT_TRUE(log.Has("THiResTimer->Unable to kill timer : "));
  EXPECT_EQ(log.Count(kEnd), 1) << "the worker of the failed opening has ended";

  log.Clear();
  timer->SetEnabled(true);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{}) << "writing true again does nothing";
  timer->SetEnabled(false);
  EXPECT_FALSE(log.Has(kLastEvent)) << "nothing is open, so nothing is closed";
  EXPECT_EQ(RaisedMessage<EHiResTimer>([&] { timer->SetEnabled(true); }), kOutOfResources);
  // The log was cleared after the first attempt, so the one line is that of the second.
  EXPECT_EQ(log.Count(kCreated), 1) << "false then true tries again";

  SleepMs(300);
  EXPECT_EQ(probe.Calls(), 0);
  timer->SetInterval(100);
  EXPECT_TRUE(probe.WaitForCalls(1)) << "a valid Interval opens it, Enabled being true";
}

TEST_F(HiResTimerTest, ANegativeResolutionRaisesTheRangeErrorAndLeavesNothingRunning) {
  timer->SetOnTimer(probe.Handler());
  timer->SetInterval(100);
  // The setter takes any value; the sign is checked when an opening is about to start the
  // multimedia timer.
  timer->SetResolution(-1);
  EXPECT_FALSE(log.Has(kCreated)) << "disabled: nothing opens yet";

  EXPECT_EQ(RaisedMessage<ERangeError>([&] { timer->SetEnabled(true); }),
            Narrow(RuntimeMessage(RuntimeText::RangeError)));
  EXPECT_TRUE(timer->Enabled());
  // The range check comes after the thread was created suspended and before it is started, so
  // there is a created line but no run line.
  EXPECT_EQ(log.Count(kCreated), 1);
  EXPECT_FALSE(log.Has(kRun)) << "the worker never ran";

  timer->SetEnabled(false);
  EXPECT_FALSE(log.Has(kLastEvent)) << "no close waits for a worker that never ran";
  SleepMs(300);
  EXPECT_EQ(probe.Calls(), 0);

  timer->SetResolution(10);
  timer->SetEnabled(true);
  EXPECT_TRUE(probe.WaitForCalls(1));
}

TEST_F(HiResTimerTest, DestroyingAnOpenTimerStopsItsWorker) {
  const int32_t live = HiResTimerCount.load();
  Open(50);
  ASSERT_TRUE(probe.WaitForCalls(2));
  timer.reset();
  EXPECT_TRUE(log.Has("THiResTimer-> Killing HiresTimer : "));
  // The destructor goes through the same close as a disabling write, so the worker's end line is
  // in the log when reset returns.
  EXPECT_EQ(log.Count(kEnd + Hex(Worker())), 1);
  EXPECT_TRUE(log.Has("THiResTimer->  killed  : "));
  EXPECT_EQ(HiResTimerCount.load(), live - 1);
  const int calls = probe.Calls();
  SleepMs(300);
  EXPECT_EQ(probe.Calls(), calls);
}

// A handler may reconfigure its own timer: the close on the worker does not
// wait, and the ending worker keeps away from the timer.
TEST_F(HiResTimerTest, AHandlerThatDisablesItsOwnTimerEndsItsWorkerWithoutWaiting) {
  probe.work = [](int call, THiResTimer* sender) {
    // Here the closing thread is the worker itself. A wait for its end would never finish, because
    // the worker ends only after this handler has returned.
    if (call == 1) sender->SetEnabled(false);
  };
  Open();
  // No thread waited for this worker, so the test has to poll for its last line.
  ASSERT_TRUE(log.WaitFor(kEnd));
  const std::string w = Hex(Worker());
  EXPECT_FALSE(timer->Enabled());
  EXPECT_TRUE(log.Has("THiResTimer->  :: HiresTimer to be Killed -> " + w + ", current thread -> " + w + " "));
  SleepMs(300);
  EXPECT_EQ(probe.Calls(), 1);
}

TEST_F(HiResTimerTest, AHandlerThatChangesItsIntervalHandsOverToANewWorker) {
  probe.work = [](int call, THiResTimer* sender) {
    // The write closes the current opening without a wait and opens the next one, all inside the
    // first call. The old worker leaves its loop after the handler returns.
    if (call == 1) sender->SetInterval(50);
  };
  Open();
  ASSERT_TRUE(probe.WaitForCalls(3));
  const auto threads = probe.Threads();
  // The old worker is still inside its handler while the new one starts, so the two threads cannot
  // share an id. Call 1 is the old worker's, calls 2 and 3 are the new one's.
  EXPECT_EQ(std::set<uint32_t>(threads.begin(), threads.end()).size(), 2u);
  EXPECT_EQ(timer->Interval(), 50);
  EXPECT_TRUE(log.WaitFor(kEnd + Hex(threads.front())));
}

TEST_F(HiResTimerTest, AHandlerMayDestroyItsOwnTimer) {
  // The fixture gives up its ownership, as the handler deletes the object and the unique_ptr would
  // delete it a second time.
  THiResTimer* const own = timer.release();
  probe.work = [](int call, THiResTimer* sender) {
    // The worker runs a copy of the handler and logs with its own thread id, so it can finish this
    // iteration without the timer.
    if (call == 1) delete sender;
  };
  own->SetOnTimer(probe.Handler());
  own->SetInterval(50);
  own->SetEnabled(true);
  ASSERT_TRUE(log.WaitFor(kEnd));
  EXPECT_TRUE(log.Has("THiResTimer->  killed  : "));
  SleepMs(300);
  EXPECT_EQ(probe.Calls(), 1);
}

}  // namespace
}  // namespace ambrel

namespace ambrel {
namespace {

// A close with a limit gives up on a worker stuck in its handler: the
// timer stays open (its worker asked to end, its multimedia timer stopped
// once), opens nothing new, and a later close sees the worker end.
TEST_F(HiResTimerTest, ACloseWithALimitGivesUpOnAStuckHandlerAndFinishesLater) {
  std::atomic<bool> release{false};
  probe.work = [&](int call, THiResTimer*) {
    // The wait ends after 10 s at the latest, so a test that fails before it sets `release` still
    // gets its worker to end.
    if (call == 1) WaitUntil([&] { return release.load(); });
  };
  timer->SetCloseWaitLimit(300);
  Open();
  ASSERT_TRUE(probe.WaitForCalls(1));

  const Clock::time_point start = Clock::now();
  timer->SetEnabled(false);
  // The bound lies 10 ms under the limit, so a wait that ends slightly early still passes.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(290));
  EXPECT_FALSE(timer->Closed());
  EXPECT_EQ(log.Count(kEnd), 0);
  // Opening again is refused while the worker runs; the close behind it
  // waits once more and does not stop the multimedia timer again.
  timer->SetEnabled(true);
  // The end request is still pending, so this enters the close again and spends up to another 300
  // ms on the wait alone.
  timer->FinishClose();
  EXPECT_FALSE(timer->Closed());
  EXPECT_EQ(log.Count(kRun), 1);
  EXPECT_EQ(log.Count(kLastEvent), 1);

  release = true;
  ASSERT_TRUE(log.WaitFor(kEnd));
  // The worker's end does not close the timer by itself: a further pass has to see the end event,
  // release the events and mark the worker as ended.
  timer->FinishClose();
  EXPECT_TRUE(timer->Closed());
  EXPECT_EQ(probe.Calls(), 1);
  EXPECT_EQ(log.Count(kLastEvent), 1);
  // Closed for good: a change of Interval opens it again.
  timer->SetInterval(50);
  // Enabled has been true since the refused opening, so the new Interval is enough to open the
  // timer.
  EXPECT_FALSE(timer->Closed());
  ASSERT_TRUE(probe.WaitForCalls(2));
  timer->SetEnabled(false);
  EXPECT_TRUE(timer->Closed());
}

}  // namespace
}  // namespace ambrel
