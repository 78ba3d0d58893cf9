#include "plugin/CallGate.h"

#include "platform/MessageWait.h"
#include "platform/Threads.h"

namespace ambrel {

// Only the owner writes owner_ with its own id, so a thread that reads its
// own id there is the owner: no other thread can make that read true. The
// owner's call in progress is waiting, and this call comes from a handler
// its round of dispatching runs; or a host's exception has unwound that
// call out of the round, and this call comes from the host's frames above:
// the abandoned call's passage is then left here, as its own end would have.
__attribute__((noinline)) CallGate::Passage::Passage(CallGate& gate, std::u16string_view command)
    : gate_(gate) {
  const uint32_t self = platform::CurrentThreadId();
  if (gate_.owner_.load() == self) {
    if (platform::InsideDispatchRound(__builtin_frame_address(0))) {
      nested_ = true;
      return;
    }
    gate_.LeaveAbandoned();
  }
  gate_.lock_.lock();
  gate_.owner_.store(self);
  try {
    gate_.command_.assign(command);
  } catch (...) {
    gate_.command_.clear();
  }
}

void CallGate::LeaveAbandoned() {
  platform::ForgetDispatchRound();
  command_.clear();
  owner_.store(0);
  lock_.unlock();
}

CallGate::Passage::~Passage() {
  if (nested_) return;
  gate_.owner_.store(0);
  gate_.lock_.unlock();
}

}  // namespace ambrel
