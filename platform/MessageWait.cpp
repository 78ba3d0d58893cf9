#include "platform/MessageWait.h"

#include "platform/FloatingPoint.h"

#include <atomic>
#include <chrono>

namespace ambrel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// Where on its thread's stack the round in progress began; null outside a
// round. Rounds run inside the plug-in's call gate, one call at a time, and
// a call nested in a round never waits itself: one record serves.
std::atomic<const void*> gRoundFrame{nullptr};

// The slice to wait next: the whole slice, or what is left of the limit; 0
// once the limit has passed.
uint32_t NextSlice(const MessageWait& wait, Clock::time_point deadline) {
  if (wait.limitMs == kInfinite) return wait.sliceMs;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left < wait.sliceMs ? static_cast<uint32_t>(left) : wait.sliceMs;
}

// One round: the host's handlers run under the host's floating-point
// environment, and the plug-in's is back afterwards. A host's exception
// that leaves a handler skips the rest: the host's environment stays in
// force, and the round's record stays for the next call to find.
__attribute__((noinline)) void DispatchRound() {
  const HostFloatingPointRound host;
  gRoundFrame.store(__builtin_frame_address(0));
  ProcessMessages();
  gRoundFrame.store(nullptr);
}

}  // namespace

bool WaitDispatchingMessages(const MessageWait& wait) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(wait.limitMs == kInfinite ? 0 : wait.limitMs);
  for (;;) {
    if (wait.done && wait.done(wait.context)) return true;
    const uint32_t slice = NextSlice(wait, deadline);
    if (slice == 0) return false;
    if (!wait.event) {
      SleepMs(slice);
    } else if (wait.event->Wait(slice) != WaitResult::Timeout) {
      if (!wait.done) return true;
      continue;
    }
    if (wait.beforeRound) wait.beforeRound(wait.context);
    DispatchRound();
  }
}

// The stack grows down: a frame of a handler the round dispatched lies
// below the round's own frame; a call made after the round was unwound
// starts from the host's frames above it.
bool InsideDispatchRound(const void* frame) {
  const void* const round = gRoundFrame.load();
  return round != nullptr && frame < round;
}

void ForgetDispatchRound() { gRoundFrame.store(nullptr); }

}  // namespace ambrel::platform
