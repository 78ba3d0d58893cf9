// The host process's own resource counts, to see that a plug-in leaves
// nothing behind when it is closed and unloaded: threads, handles (natively
// open file descriptors) and private memory. Under Windows the handles are
// GetProcessHandleCount's where it answers; Wine's answers 0, and the
// handles are then counted by asking each possible handle value. Any thread.
#pragma once

#include <cstdint>

namespace ambrel::hostkit {

struct ProcessCounts {
  int64_t threads = -1;  // -1: not known on this system
  int64_t handles = -1;
  int64_t privateBytes = -1;
};

// The process's threads now.
int64_t ThreadCount();
// The process's open handles now (natively its file descriptors).
int64_t HandleCount();
// Under Windows the private bytes of the process: PrivateUsage where the
// system answers it, otherwise (Wine answers 0) the committed private
// regions of the address space summed. Natively the live heap: the
// sanitizer's allocator's count where one runs the program, else malloc's.
int64_t PrivateBytes();

// All three, the threads first (their snapshot is closed before the handles
// are counted).
ProcessCounts CountProcess();

}  // namespace ambrel::hostkit
