#include "camera/RunningReadouts.h"

#include "platform/MessageWait.h"

namespace ambrel {

namespace {

// How long a wait waits for an end before a round of the message
// dispatching and another look at the count.
constexpr uint32_t kReadoutWaitSliceMs = 200;

}  // namespace

RunningReadouts::Pass RunningReadouts::Begin(int32_t index) {
  Record& record = Slot(index);
  record.count.fetch_add(1);
  return Pass{index, record.stops.load()};
}

// Every end signals: a waiter for one record wakes as one for all does.
void RunningReadouts::End(const Pass& pass) {
  Slot(pass.index).count.fetch_sub(1);
  if (ended_) ended_->Set();
}

void RunningReadouts::RequestStop(int32_t index) { Slot(index).stops.fetch_add(1); }

void RunningReadouts::WithdrawStop(int32_t index) { Slot(index).stops.fetch_sub(1); }

bool RunningReadouts::Stopping(const Pass& pass) const { return Slot(pass.index).stops.load() != pass.stops; }

bool RunningReadouts::WaitForNone(uint32_t limitMs) { return Wait(limitMs, 0); }

bool RunningReadouts::WaitForNone(int32_t index, uint32_t limitMs) { return Wait(limitMs, index); }

bool RunningReadouts::Wait(uint32_t limitMs, int32_t index) {
  struct Watch {
    const RunningReadouts* readouts;
    int32_t index;
  } const watch{this, index};
  platform::MessageWait wait;
  wait.event = ended_.get();
  wait.limitMs = limitMs;
  wait.sliceMs = kReadoutWaitSliceMs;
  wait.context = &watch;
  wait.done = [](const void* context) {
    const Watch& w = *static_cast<const Watch*>(context);
    return !w.readouts->RunningOf(w.index);
  };
  return platform::WaitDispatchingMessages(wait);
}

}  // namespace ambrel
