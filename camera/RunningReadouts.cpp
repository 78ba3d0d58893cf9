#include "camera/RunningReadouts.h"

namespace ambrel {

namespace {

// How long WaitForNone sleeps between two looks at the count when no end is
// signalled.
constexpr uint32_t kReadoutWaitSliceMs = 50;

}  // namespace

void RunningReadouts::Begin() { count_.fetch_add(1); }

void RunningReadouts::End() {
  if (count_.fetch_sub(1) == 1 && ended_) ended_->Set();
}

void RunningReadouts::WaitForNone() {
  while (count_.load() > 0) {
    if (ended_)
      ended_->Wait(kReadoutWaitSliceMs);
    else
      platform::SleepMs(kReadoutWaitSliceMs);
  }
}


}  // namespace ambrel
