// The host kit's process counters see a thread and a handle come and go,
// under Wine too, where the system's handle count is 0 and the kit probes
// the handle values instead; and the module probe sees a library mapped.
#include "hostkit/JoinableThread.h"
#include "hostkit/ModuleProbe.h"
#include "hostkit/ProcessCounters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace ambrel::hostkit {
namespace {

// One handle of the system's own: an event (natively a file descriptor).
class OneHandle {
public:
#ifdef _WIN32
  OneHandle() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~OneHandle() { CloseHandle(handle_); }

private:
  HANDLE handle_;
#else
  OneHandle() : fd_(open("/dev/null", O_RDONLY)) {}
  ~OneHandle() { close(fd_); }

private:
  int fd_;
#endif
};

// A count read until two reads 10 ms apart agree: threads that earlier
// tests of the program let go may still be ending.
template <typename Count>
int64_t Steady(Count count) {
  int64_t last = count();
  for (int k = 0; k < 200; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int64_t now = count();
    if (now == last) return now;
    last = now;
  }
  return last;
}

TEST(ProcessCounters, SeeAHandleOpenedAndClosed) {
  const int64_t before = Steady(HandleCount);
  ASSERT_GT(before, 0);
  {
    const OneHandle one;
    const OneHandle two;
    EXPECT_EQ(HandleCount(), before + 2);
  }
  EXPECT_EQ(HandleCount(), before);
}

TEST(ProcessCounters, SeeAThreadStartedAndEnded) {
  const int64_t before = Steady(ThreadCount);
  ASSERT_GT(before, 0);
  std::atomic<bool> release{false};
  std::atomic<bool> running{false};
  JoinableThread thread([&] {
    running = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ThreadCount(), before + 1);
  release = true;
  thread.Join();
  // The system may take a moment to forget the thread.
  int64_t after = ThreadCount();
  for (int k = 0; k < 200 && after != before; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    after = ThreadCount();
  }
  EXPECT_EQ(after, before);
  EXPECT_GT(CountProcess().privateBytes, 0);
}

TEST(ModuleProbe, SeesWhatIsMappedAndNotWhatIsNot) {
#ifdef _WIN32
  EXPECT_TRUE(ModuleLoaded("kernel32.dll"));
  EXPECT_FALSE(ModuleLoaded("no-such-module-here.dll"));
#else
  EXPECT_FALSE(ModuleLoaded("/no/such/library.so"));
  // The C library of the program itself.
  EXPECT_TRUE(ModuleLoaded("libc.so.6"));
#endif
}

}  // namespace
}  // namespace ambrel::hostkit
