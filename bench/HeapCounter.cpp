// The counts behind HeapCounter: lock-free, since the hooks run inside every
// allocation of the threads they see.
#include "bench/BenchSystem.h"

#include <atomic>
#include <cstddef>

namespace ambrel::bench {

namespace {

// Keeps allocation counts per lane and the net live bytes with their peak. Hooks call Allocated
// and Released from any thread; Begin clears the ledger and opens it, SetLane steers the bench
// thread's counts, and Lane and PeakRise read the results.
constexpr std::size_t kLanes = static_cast<std::size_t>(HeapLane::Count);

struct Ledger {
  std::atomic<bool> counting{false};
  std::atomic<int> lane{static_cast<int>(HeapLane::Idle)};
  std::atomic<int64_t> allocations[kLanes] = {};
  std::atomic<int64_t> bytes[kLanes] = {};
  // May go negative: blocks from before Begin can be released while counting.
  std::atomic<int64_t> live{0};
  std::atomic<int64_t> peak{0};
  std::atomic<int64_t> base{0};
};

// Constant-initialised, so it is ready before any static constructor
// allocates.
Ledger ledger;

void RaisePeak(int64_t now) {
  int64_t seen = ledger.peak.load(std::memory_order_relaxed);
  // A failed exchange reloads seen: if 150 lands before 120, the 120 sees 150 and gives up.
  while (now > seen && !ledger.peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
  }
}

}  // namespace

namespace heap {

void Allocated(int64_t bytes, bool onBenchThread) {
  if (!ledger.counting.load(std::memory_order_relaxed)) return;
  const int lane = onBenchThread ? ledger.lane.load(std::memory_order_relaxed)
                                 : static_cast<int>(HeapLane::OtherThreads);
  ledger.allocations[lane].fetch_add(1, std::memory_order_relaxed);
  ledger.bytes[lane].fetch_add(bytes, std::memory_order_relaxed);
  // fetch_add returns the old value, so adding bytes gives the new level.
  RaisePeak(ledger.live.fetch_add(bytes, std::memory_order_relaxed) + bytes);
}

void Released(int64_t bytes) {
  if (!ledger.counting.load(std::memory_order_relaxed)) return;
  ledger.live.fetch_sub(bytes, std::memory_order_relaxed);
}

}  // namespace heap

void HeapCounter::Begin() {
  for (std::size_t k = 0; k < kLanes; ++k) {
    ledger.allocations[k] = 0;
    ledger.bytes[k] = 0;
  }
  ledger.live = 0;
  heap::RecordBenchThread();
  ResetPeak();
  // Set last, so that counting opens on a cleared ledger.
  ledger.counting = true;
}

void HeapCounter::SetLane(HeapLane lane) { ledger.lane = static_cast<int>(lane); }

HeapCounts HeapCounter::Lane(HeapLane lane) {
  const auto k = static_cast<std::size_t>(lane);
  return HeapCounts{ledger.allocations[k].load(), ledger.bytes[k].load()};
}

void HeapCounter::ResetPeak() {
  const int64_t now = ledger.live.load();
  ledger.base = now;
  ledger.peak = now;
}

// With 500 live at ResetPeak, a climb to 800 gives 300, even after releases.
int64_t HeapCounter::PeakRise() { return ledger.peak.load() - ledger.base.load(); }

}  // namespace ambrel::bench
