#include "plugin/CallGate.h"

#include "platform/Threads.h"

namespace ambrel {

// Only the owner writes owner_ with its own id, so a thread that reads its
// own id there is the owner: no other thread can make that read true.
CallGate::Passage::Passage(CallGate& gate, std::u16string_view command) : gate_(gate) {
  const uint32_t self = platform::CurrentThreadId();
  if (gate_.owner_.load() == self) {
    nested_ = true;
    return;
  }
  gate_.lock_.lock();
  gate_.owner_.store(self);
  try {
    gate_.command_.assign(command);
  } catch (...) {
    gate_.command_.clear();
  }
}

CallGate::Passage::~Passage() {
  if (nested_) return;
  gate_.owner_.store(0);
  gate_.lock_.unlock();
}

}  // namespace ambrel
