// The readouts started and not yet ended, per camera record, with the
// signal of an end and the request that the readouts of a record stop. The
// camera driver holds it and each readout holds it to its end, so a readout
// still ending never meets it released. Begin, RequestStop, WithdrawStop and
// the waits run on the host's thread; Stopping and End on the readout's.
#pragma once

#include "platform/Threads.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

namespace ambrel {

class RunningReadouts {
public:
  // What a readout of a record carries from its start: the record's stop
  // requests made before it began do not concern it.
  struct Pass {
    int32_t index = 1;
    uint32_t stops = 0;
  };

  // A readout of the record `index` (1 or 2) begins.
  Pass Begin(int32_t index);
  void End(const Pass& pass);
  // Every readout of the record that runs now stops at its next row.
  void RequestStop(int32_t index);
  // Takes the last request back: a readout that has not met it yet goes on.
  void WithdrawStop(int32_t index);
  // Whether the readout has been asked to stop.
  bool Stopping(const Pass& pass) const;

  // Waits until no readout (of any record, or of record `index`) runs any
  // more, at most `limitMs` milliseconds, dispatching the calling thread's
  // messages after every 200 ms without an end. False when a readout still
  // runs. A stale signal left from an earlier end only costs one more look
  // at the count; a missing event only makes the wait poll.
  bool WaitForNone(uint32_t limitMs);
  bool WaitForNone(int32_t index, uint32_t limitMs);
  bool Running() const { return Running(1) || Running(2); }
  bool Running(int32_t index) const { return Slot(index).count.load() > 0; }

private:
  struct Record {
    std::atomic<int32_t> count{0};
    std::atomic<uint32_t> stops{0};
  };
  Record& Slot(int32_t index) { return records_.at(static_cast<size_t>(index - 1)); }
  const Record& Slot(int32_t index) const { return records_.at(static_cast<size_t>(index - 1)); }
  // `index` 0: the readouts of every record.
  bool Wait(uint32_t limitMs, int32_t index);
  bool RunningOf(int32_t index) const { return index == 0 ? Running() : Running(index); }

  std::array<Record, 2> records_;
  const std::unique_ptr<platform::AutoResetEvent> ended_ = platform::AutoResetEvent::Create();
};

}  // namespace ambrel
