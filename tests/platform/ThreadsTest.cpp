// The platform's threading pieces: events, thread ids, message passes,
// self-releasing threads and the periodic timer.
#include "hostkit/JoinableThread.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>

namespace ambrel::platform {
namespace {

using hostkit::JoinableThread;

// Polls every few milliseconds until the condition holds or 10 s have gone.
bool WaitUntil(const std::function<bool()>& condition) {
  // A steady clock keeps the deadline unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    SleepMs(5);
  }
  return true;
}

// The check is an EXPECT because a fatal ASSERT can only stand in a function that returns void.
std::unique_ptr<AutoResetEvent> NewEvent() {
  auto event = AutoResetEvent::Create();
  EXPECT_NE(event, nullptr);
  return event;
}

TEST(AutoResetEventTest, StartsUnsignalledAndTimesOut) {
  const auto event = NewEvent();
  EXPECT_EQ(event->Wait(0), WaitResult::Timeout);
  EXPECT_EQ(event->Wait(20), WaitResult::Timeout);
}

TEST(AutoResetEventTest, ASuccessfulWaitConsumesTheSignalAndSetsDoNotAddUp) {
  const auto event = NewEvent();
  event->Set();
  event->Set();
  EXPECT_EQ(event->Wait(0), WaitResult::Signaled);
  EXPECT_EQ(event->Wait(0), WaitResult::Timeout);
}

TEST(AutoResetEventTest, SetFromAnotherThreadWakesAnUnlimitedWait) {
  const auto event = NewEvent();
  // The pause lets the wait begin first. If the signal came earlier, the event would keep it and
  // the wait would still succeed.
  JoinableThread setter([&] {
    SleepMs(50);
    event->Set();
  });
  EXPECT_EQ(event->Wait(kInfinite), WaitResult::Signaled);
  setter.Join();
}

TEST(ThreadIdTest, MainThreadIsTheProgramsFirstThreadAndIdsDiffer) {
  const uint32_t here = CurrentThreadId();
  EXPECT_NE(here, 0u);
  EXPECT_EQ(MainThreadId(), here);
  uint32_t other = 0;
  // Join orders the write to other before the reads below, so a plain integer is enough.
  JoinableThread([&] { other = CurrentThreadId(); }).Join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, here);
}

TEST(ProcessMessagesTest, EveryPassIsCounted) {
  const uint64_t before = ProcessMessagesPasses();
  ProcessMessages();
  ProcessMessages();
  // A lower bound, so that passes made elsewhere in the process do not fail the test.
  EXPECT_GE(ProcessMessagesPasses(), before + 2);
}

// The token is shared with the body: once the thread has released itself
// (and with it the body), the test holds the only reference again.
struct DetachedThreadRun {
  std::shared_ptr<int> token = std::make_shared<int>(0);
  std::atomic<int> runs{0};
  std::atomic<uint32_t> threadId{0};

  std::function<void()> Body(std::function<void()> extra = {}) {
    // The closure holds its own copy of the token but only a raw pointer to this run, so the run
    // must outlive the body. Each copy of the closure adds one to the token's use count.
    return [this, token = token, extra] {
      threadId = CurrentThreadId();
      // Counted before extra is called, so a body that throws still shows as one run.
      ++runs;
      if (extra) extra();
    };
  }
  // A use count of 1 means that every copy of the body is gone. Tests wait for this before they
  // check the results and let the run go out of scope.
  bool Released() { return WaitUntil([this] { return token.use_count() == 1; }); }
};

TEST(DetachedThreadTest, RunsItsBodyOnceOnAThreadOfItsOwnAndReleasesItself) {
  DetachedThreadRun run;
  DetachedThread* const thread = DetachedThread::CreateSuspended(run.Body());
  ASSERT_NE(thread, nullptr);
  thread->SetPriorityHighest();
  // Gives a thread that wrongly started on creation time to show itself in the run count.
  SleepMs(50);
  EXPECT_EQ(run.runs.load(), 0) << "a suspended thread must not run";
  // The thread releases itself once its body ends, so the pointer must not be used from here on.
  thread->Start();
  ASSERT_TRUE(run.Released());
  EXPECT_EQ(run.runs.load(), 1);
  EXPECT_NE(run.threadId.load(), CurrentThreadId());
}

TEST(DetachedThreadTest, DiscardReleasesAThreadWithoutRunningIt) {
  DetachedThreadRun run;
  DetachedThread* const thread = DetachedThread::CreateSuspended(run.Body());
  ASSERT_NE(thread, nullptr);
  // Discard takes the place of Start and also ends the pointer's use; the token's count shows that
  // the body was destroyed unrun.
  thread->Discard();
  ASSERT_TRUE(run.Released());
  EXPECT_EQ(run.runs.load(), 0);
}

TEST(DetachedThreadTest, AnExceptionLeavingTheBodyIsDroppedAndTheThreadStillReleased) {
  DetachedThreadRun run;
  DetachedThread* const thread =
      DetachedThread::CreateSuspended(run.Body([] { throw std::runtime_error("body failed"); }));
  ASSERT_NE(thread, nullptr);
  thread->Start();
  ASSERT_TRUE(run.Released());
  EXPECT_EQ(run.runs.load(), 1);
}

TEST(PeriodicTimerTest, CapabilitiesDescribeAUsableRange) {
  const TimerCaps caps = GetTimerCaps();
  EXPECT_GE(caps.wPeriodMin, 1u);
  EXPECT_GE(caps.wPeriodMax, 100u);
  EXPECT_LE(caps.wPeriodMin, caps.wPeriodMax);
}

TEST(PeriodicTimerTest, SetsTheEventAtEveryPeriodUntilKilled) {
  const auto event = NewEvent();
  // The timer signals the event by reference, so the event has to outlive it; each test kills its
  // timers before its events are destroyed.
  const uint32_t id = StartPeriodicTimer(20, 10, *event);
  ASSERT_NE(id, 0u);
  // The 10 s limit only bounds a failure; with a period of 20 ms the ticks normally arrive far
  // sooner.
  for (int tick = 0; tick < 3; ++tick) EXPECT_EQ(event->Wait(10000), WaitResult::Signaled) << "tick " << tick;
  EXPECT_TRUE(KillPeriodicTimer(id));
  EXPECT_FALSE(KillPeriodicTimer(id)) << "a killed timer is gone";

  // The order matters: sleep so that a late tick can land, clear it, then listen for 300 ms, the
  // length of fifteen periods.
  SleepMs(50);
  event->Wait(0);  // a tick that was under way while the timer was killed
  EXPECT_EQ(event->Wait(300), WaitResult::Timeout) << "no tick after the kill";
}

TEST(PeriodicTimerTest, RefusesDelaysOutsideTheRangeAndUnknownIds) {
  const auto event = NewEvent();
  const TimerCaps caps = GetTimerCaps();
  EXPECT_EQ(StartPeriodicTimer(0, 10, *event), 0u);
  // With a maximum of 0xFFFFFFFF, adding 1 would wrap to 0 and merely repeat the check above.
  if (caps.wPeriodMax < 0xFFFFFFFFu) {
    EXPECT_EQ(StartPeriodicTimer(caps.wPeriodMax + 1, 10, *event), 0u);
  }
  // 0 is what a refused start returns, so it can't name a running timer.
  EXPECT_FALSE(KillPeriodicTimer(0));
}

TEST(PeriodicTimerTest, TimersAreIndependent) {
  const auto first = NewEvent();
  const auto second = NewEvent();
  const uint32_t a = StartPeriodicTimer(20, 10, *first);
  const uint32_t b = StartPeriodicTimer(20, 10, *second);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(KillPeriodicTimer(a));
  SleepMs(50);
  first->Wait(0);
  // Clearing the second event as well means that the signal awaited next comes from a tick after
  // the first timer was killed.
  second->Wait(0);
  EXPECT_EQ(second->Wait(10000), WaitResult::Signaled) << "the other timer keeps running";
  EXPECT_EQ(first->Wait(200), WaitResult::Timeout);
  EXPECT_TRUE(KillPeriodicTimer(b));
}

}  // namespace
}  // namespace ambrel::platform
