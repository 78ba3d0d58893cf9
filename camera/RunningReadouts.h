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
  // Waits until no readout runs any more. A stale signal left from an
  // earlier end only costs one more look at the count; a missing event only
  // makes the wait poll.
  void WaitForNone();

private:
  std::atomic<int32_t> count_{0};
  const std::unique_ptr<platform::AutoResetEvent> ended_ = platform::AutoResetEvent::Create();
};

}  // namespace ambrel
