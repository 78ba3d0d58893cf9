#include "platform/MessageWait.h"

#include <chrono>

namespace ambrel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The slice to wait next: the whole slice, or what is left of the limit; 0
// once the limit has passed.
uint32_t NextSlice(const MessageWait& wait, Clock::time_point deadline) {
  if (wait.limitMs == kInfinite) return wait.sliceMs;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left < wait.sliceMs ? static_cast<uint32_t>(left) : wait.sliceMs;
}

}  // namespace

bool WaitDispatchingMessages(const MessageWait& wait) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(wait.limitMs == kInfinite ? 0 : wait.limitMs);
  for (;;) {
    if (wait.done && wait.done()) return true;
    const uint32_t slice = NextSlice(wait, deadline);
    if (slice == 0) return false;
    if (!wait.event) {
      SleepMs(slice);
    } else if (wait.event->Wait(slice) != WaitResult::Timeout) {
      if (!wait.done) return true;
      continue;
    }
    if (wait.beforeRound) wait.beforeRound();
    ProcessMessages();
  }
}

}  // namespace ambrel::platform
