// How long a command waits for a worker of the camera: an exposure timer's
// worker leaving its tick (a status query inside the vendor library), or a
// readout thread ending. Every such wait dispatches the calling thread's
// window messages between slices, as the host's GUI needs; past the limit
// the command answers "FAILED" naming what still runs and frees nothing that
// worker uses (its TimerPose, the open camera, the vendor library): the same
// command given again finishes the job once the worker has ended.
#pragma once

#include <cstdint>

namespace ambrel {

// The longest wait of a command for one worker, in milliseconds. A tick
// normally takes a few milliseconds; a readout of a whole frame some
// seconds.
inline constexpr uint32_t kWorkerWaitLimitMs = 10000;

}  // namespace ambrel
