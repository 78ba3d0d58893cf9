// The message of the last failure raised to the host, one per calling
// thread: the host reads it from the raised failure until that thread calls
// the plug-in again, whatever other threads do meanwhile. Keyed by the
// system's thread id under a lock (no thread-local storage, which would cost
// a slot of the process per load of the plug-in). A thread that never calls
// again keeps its last message until the plug-in is unloaded. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include "platform/Mutex.h"

#include <mutex>  // std::lock_guard
#include <string>

namespace ambrel {

class FailureMessages {
public:
  // At the start of each call of `thread`: its last message is no longer
  // valid.
  void Forget(uint32_t thread);
  // Keeps `message` as the last failure of `thread`; the text stays where it
  // is until the next Forget or Keep of that thread.
  const char16_t* Keep(uint32_t thread, std::u16string message);

private:
  platform::Mutex lock_;
  std::map<uint32_t, std::u16string> messages_;
};

}  // namespace ambrel
