/*
 * Counts SIGINTs in one lock-free atomic, which the handler raises and InterruptCount reads
 * without a lock.
 */
#include "tools/Interrupt.h"

#include <atomic>
#include <csignal>

namespace ambrel::tools {

namespace {

std::atomic<int> interrupts{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free count");

extern "C" void OnSignal(int) { InterruptEntry(); }

}  // namespace

void InstallInterruptHandler() {
  // The static's initialiser runs once, even when threads race here.
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, restartable system calls resume after the signal instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    return true;
  }();
  (void)installed;
}

int InterruptCount() { return interrupts.load(); }

void InterruptEntry() { interrupts.fetch_add(1); }

bool GenerateInterrupt() { return std::raise(SIGINT) == 0; }

}  // namespace ambrel::tools
