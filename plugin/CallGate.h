// The gate every call of the exports passes: one call runs in the plug-in
// at a time. A call from another thread waits until the running one has
// left (the host must not overlap its calls; if it does, nothing is shared
// unguarded). A call made on the thread of the running call, while that call
// waits and dispatches the host's window messages, is nested: it does not
// wait (that would never end) and learns which command is in progress, so
// that it can refuse to change what the running command is changing. A call
// that a host's exception unwound out of such a wait (a handler that raised
// through the plug-in's frames to the host's own try..except) never leaves
// the gate itself: the next call of its thread recognises it, its round of
// dispatching no longer running, and leaves the gate for it. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include "platform/Mutex.h"

#include <mutex>  // std::lock_guard
#include <string>
#include <string_view>

namespace ambrel {

class CallGate {
public:
  // One call's passage: held for the whole call, left before the call's
  // failure is raised to the host.
  class Passage {
  public:
    Passage(CallGate& gate, std::u16string_view command);
    ~Passage();
    Passage(const Passage&) = delete;
    Passage& operator=(const Passage&) = delete;

    bool Nested() const { return nested_; }
    // The command of the call in progress on this thread (for a nested
    // call), its name as the host wrote it.
    const std::u16string& CommandInProgress() const { return gate_.command_; }

  private:
    CallGate& gate_;
    bool nested_ = false;
  };

private:
  // The owner's abandoned call leaves the gate; on the owner's thread.
  void LeaveAbandoned();

  platform::Mutex lock_;
  // Written only by the thread holding lock_; read by any thread to tell
  // whether it is that thread.
  std::atomic<uint32_t> owner_{0};
  std::u16string command_;  // of the outermost call; the owner's only
};

}  // namespace ambrel
