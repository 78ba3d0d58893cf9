#include "hostkit/StopSignal.h"

#include <atomic>
#include <csignal>

namespace ambrel::hostkit {

namespace {

std::atomic<int> events{0};
std::atomic<int> firstReason{static_cast<int>(StopReason::None)};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free fields");

extern "C" void OnSignal(int signal) { StopEntry(signal == SIGINT ? StopReason::Interrupt : StopReason::Close); }

}  // namespace

void InstallStopHandler(std::function<void()>) {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    return true;
  }();
  (void)installed;
}

StopReason StopRequested() { return static_cast<StopReason>(firstReason.load()); }

int StopCount() { return events.load(); }

void StopEntry(StopReason reason) {
  int none = static_cast<int>(StopReason::None);
  firstReason.compare_exchange_strong(none, static_cast<int>(reason));
  events.fetch_add(1);
}

bool GenerateInterrupt() { return std::raise(SIGINT) == 0; }

void StopCompleted() {}

}  // namespace ambrel::hostkit
