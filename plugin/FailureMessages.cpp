/*
 * Keeps one text per thread id in a std::map, whose nodes stay put while other threads' entries
 * come and go.
 */
#include "plugin/FailureMessages.h"

namespace ambrel {

void FailureMessages::Forget(uint32_t thread) {
  std::lock_guard<platform::Mutex> guard(lock_);
  messages_.erase(thread);
}

const char16_t* FailureMessages::Keep(uint32_t thread, std::u16string message) {
  std::lock_guard<platform::Mutex> guard(lock_);
  std::u16string& kept = messages_[thread];
  kept.swap(message);
  return kept.c_str();
}

}  // namespace ambrel
