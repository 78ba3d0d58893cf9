#include "camera/RunningReadouts.h"

#include <chrono>

namespace ambrel {

namespace {

// How long WaitForNone waits for an end before a pass of the message
// processing and another look at the count.
constexpr uint32_t kReadoutWaitSliceMs = 200;

}  // namespace

void RunningReadouts::Begin() { count_.fetch_add(1); }

void RunningReadouts::End() {
  if (count_.fetch_sub(1) == 1 && ended_) ended_->Set();
}

bool RunningReadouts::WaitForNone(uint32_t limitMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limitMs);
  while (Running()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    const uint32_t slice = left < kReadoutWaitSliceMs ? static_cast<uint32_t>(left) : kReadoutWaitSliceMs;
    if (!ended_) {
      platform::SleepMs(slice);
      platform::ProcessMessages();
    } else if (ended_->Wait(slice) == platform::WaitResult::Timeout) {
      platform::ProcessMessages();
    }
  }
  return true;
}

}  // namespace ambrel
