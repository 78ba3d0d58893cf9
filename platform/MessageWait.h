// The one bounded wait of the plug-in's commands: it waits for an event in
// slices and, after every slice that ends without it, makes one round of the
// calling thread's message dispatching, as a GUI host needs while a command
// waits for a worker. Calling thread only (the event may be set by any).
#pragma once

#include "platform/Threads.h"

#include <cstdint>
#include <functional>

namespace ambrel::platform {

struct MessageWait {
  // What the wait watches; null: it sleeps its slices and looks at `done`.
  AutoResetEvent* event = nullptr;
  // The longest wait in milliseconds; kInfinite: no limit.
  uint32_t limitMs = kInfinite;
  // How long one slice waits before a round of dispatching.
  uint32_t sliceMs = 200;
  // With it, the wait ends when it answers true (asked first, and again
  // after each slice, the event then only a wake-up); without it, the
  // event's signal (or a failed wait on it) ends the wait.
  std::function<bool()> done;
  // Called before each round of dispatching (a log line, say).
  std::function<void()> beforeRound;
};

// True when the wait ended by its event or `done`; false when the limit
// passed first.
bool WaitDispatchingMessages(const MessageWait& wait);

}  // namespace ambrel::platform
