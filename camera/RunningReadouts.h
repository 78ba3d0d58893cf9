// The readouts started and not yet ended, and the signal of the last one to
// end. The camera driver holds it and each readout holds it to its end, so
// a readout still ending never meets it released. Begin and
// WaitForNone run on the host's thread, End on the readout's.
#pragma once

#include "platform/Threads.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace ambrel {

class RunningReadouts {
public:
  void Begin();
  void End();
  // Waits until no readout runs any more, at most `limitMs` milliseconds,
  // with one pass of the calling thread's message processing after every
  // 200 ms without an end.
  // False when a readout still runs. A stale signal left from an earlier end
  // only costs one more look at the count; a missing event only makes the
  // wait poll.
  bool WaitForNone(uint32_t limitMs);
  bool Running() const { return count_.load() > 0; }

private:
  std::atomic<int32_t> count_{0};
  const std::unique_ptr<platform::AutoResetEvent> ended_ = platform::AutoResetEvent::Create();
};

}  // namespace ambrel
