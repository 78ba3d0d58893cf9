// GoogleTest's Notification for the win32 thread model, which has no
// std::mutex or std::condition_variable: a flag the controlling thread sets
// once and the waiting threads poll. GoogleTest uses it only to start the
// threads of its own thread helpers. Force-included (before gtest-port.h)
// into GoogleTest and every program built on it, with
// GTEST_HAS_NOTIFICATION_ telling GoogleTest that it exists.
#pragma once

#include <atomic>
#include <thread>

namespace testing::internal {

class Notification {
public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { notified_.store(true); }
  void WaitForNotification() {
    while (!notified_.load()) std::this_thread::yield();
  }

private:
  std::atomic<bool> notified_{false};
};

}  // namespace testing::internal
