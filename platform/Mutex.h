// A plain (non-recursive) lock for short sections: an SRW lock under Windows,
// std::mutex natively. It needs no kernel object and no thread library, and
// it meets the standard's Lockable requirements, so std::lock_guard and
// std::unique_lock take it. Any thread may lock it; the thread that locked it
// unlocks it. A Mutex is neither copied nor moved and must not be locked when
// it is destroyed.
#pragma once

#ifndef _WIN32
#include <mutex>
#endif

namespace ambrel::platform {

class Mutex {
public:
  constexpr Mutex() noexcept = default;
  ~Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() noexcept;
  void unlock() noexcept;
  bool try_lock() noexcept;

private:
#ifdef _WIN32
  void* srwLock_ = nullptr;  // an SRWLOCK: one pointer, all zero when free
#else
  std::mutex mutex_;
#endif
};

}  // namespace ambrel::platform
