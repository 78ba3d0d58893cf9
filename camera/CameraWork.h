// The camera work that runs beside the host's thread: the exposure timers of
// the camera records and the readout threads. "CLOSE_Driver" ends it before
// the device is closed and the vendor library released. Host thread only.
#pragma once

namespace ambrel {

// Stops and releases the exposure timer of every record. Each record keeps
// its status text.
void StopExposureTimers();

// Waits until no readout thread runs any more.
void WaitForReadouts();

}  // namespace ambrel
