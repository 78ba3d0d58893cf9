// What every system's stop handler shares: the count of stop events and the
// first one's reason, kept in lock-free atomics that a signal handler or the
// system's console-control thread may write.
#include "hostkit/StopSignal.h"

#include <atomic>

namespace ambrel::hostkit {

namespace {

std::atomic<int> events{0};
std::atomic<int> firstReason{static_cast<int>(StopReason::None)};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free fields");

}  // namespace

StopReason StopRequested() { return static_cast<StopReason>(firstReason.load()); }

int StopCount() { return events.load(); }

void StopEntry(StopReason reason) {
  int none = static_cast<int>(StopReason::None);
  firstReason.compare_exchange_strong(none, static_cast<int>(reason));
  events.fetch_add(1);
}

}  // namespace ambrel::hostkit
