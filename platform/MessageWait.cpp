#include "platform/MessageWait.h"

#include "platform/FloatingPoint.h"
#include "platform/RoundMark.h"

#include <atomic>
#include <chrono>

namespace ambrel::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The mark of the round in progress (RoundMark); null outside a round, and
// left by a round that a host's exception unwound until a call finds it
// gone. Rounds run inside the plug-in's call gate, one call at a time, and
// a call nested in a round never waits itself: one record serves.
std::atomic<const RoundMark*> gRound{nullptr};

// A round's record for its time: on its way out, by its end or by a C++
// unwinding through it, the record goes with the mark.
class RecordedRound {
public:
  explicit RecordedRound(const RoundMark& mark) : mark_(mark) { gRound.store(&mark_); }
  ~RecordedRound() { gRound.store(nullptr); }
  RecordedRound(const RecordedRound&) = delete;
  RecordedRound& operator=(const RecordedRound&) = delete;

private:
  const RoundMark& mark_;
};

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
// force, the round's mark goes with the frames the host left, and its
// record stays for the next call to find the mark gone.
__attribute__((noinline)) void DispatchRound() {
  const HostFloatingPointRound host;
  const RoundMark mark;
  const RecordedRound recorded(mark);
  ProcessMessages();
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

// A call is nested in the round only while the round's mark is still
// there: a host that left the round by an unwind or a jump took the mark
// with it, from whatever depth it calls again.
bool InsideDispatchRound(const void* frame) { return RoundMark::StillThere(gRound.load(), frame); }

void ForgetDispatchRound() { gRound.store(nullptr); }

}  // namespace ambrel::platform
