// The one bounded wait of the plug-in's commands: it waits for an event in
// slices and, after every slice that ends without it, makes one round of the
// calling thread's message dispatching, as a GUI host needs while a command
// waits for a worker. A round runs the host's own code: for its time the
// host's floating-point environment is in force (HostFloatingPointRound),
// and the round is marked (RoundMark) and recorded, so that a call the host
// makes from it is known as nested, and a call that a host's exception
// unwound out of a round is known as abandoned, from whatever depth the
// host calls next. Calling thread only (the event may be set by any).
#pragma once

#include "platform/Threads.h"

#include <cstdint>

namespace ambrel::platform {

struct MessageWait {
  // What the wait watches; null: it sleeps its slices and looks at `done`.
  AutoResetEvent* event = nullptr;
  // The longest wait in milliseconds; kInfinite: no limit.
  uint32_t limitMs = kInfinite;
  // How long one slice waits before a round of dispatching.
  uint32_t sliceMs = 200;
  // With it, the wait ends when it answers true for `context` (asked first,
  // and again after each slice, the event then only a wake-up); without it,
  // the event's signal (or a failed wait on it) ends the wait.
  bool (*done)(const void* context) = nullptr;
  // Called with `context` before each round of dispatching (a log line,
  // say), or nothing.
  void (*beforeRound)(const void* context) = nullptr;
  const void* context = nullptr;
};

// True when the wait ended by its event or `done`; false when the limit
// passed first. Nothing of it is on the heap: a host that unwinds out of a
// round leaks nothing of the wait.
bool WaitDispatchingMessages(const MessageWait& wait);

// Whether a frame at `frame` (an address on the calling thread's stack) is
// inside a round of dispatching that still runs on this thread: a call made
// by a handler that the round dispatched, the round's mark still there.
// False outside every round, and after a host left the round by an unwind
// or a jump. Only the thread in the plug-in's call gate asks it.
bool InsideDispatchRound(const void* frame);
// Forgets the record of a round that a host's exception unwound (its call
// was found abandoned).
void ForgetDispatchRound();

}  // namespace ambrel::platform
