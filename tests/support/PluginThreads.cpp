// The wait for the plug-in's threads to end, the same on every system; the
// count itself is the system's (PluginThreads_win32.cpp, _posix.cpp).
#include "support/PluginThreads.h"

#include <chrono>
#include <thread>

namespace ambrel::test {

bool PluginThreadsDownTo(int count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (PluginThreadCount() > count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace ambrel::test
