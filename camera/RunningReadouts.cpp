#include "camera/RunningReadouts.h"

#include "platform/MessageWait.h"

namespace ambrel {

namespace {

// How long WaitForNone waits for an end before a round of the message
// dispatching and another look at the count.
constexpr uint32_t kReadoutWaitSliceMs = 200;

}  // namespace

void RunningReadouts::Begin() { count_.fetch_add(1); }

void RunningReadouts::End() {
  if (count_.fetch_sub(1) == 1 && ended_) ended_->Set();
}

bool RunningReadouts::WaitForNone(uint32_t limitMs) {
  platform::MessageWait wait;
  wait.event = ended_.get();
  wait.limitMs = limitMs;
  wait.sliceMs = kReadoutWaitSliceMs;
  wait.done = [this] { return !Running(); };
  return platform::WaitDispatchingMessages(wait);
}

}  // namespace ambrel
