#include "camera/CameraDriver.h"

#include "camera/ExposureTimer.h"
#include "camera/WorkerWaits.h"

namespace ambrel {

CameraDriver::CameraDriver() = default;
// Unloading stops no timer: a host closes the driver first. A TimerPose
// still held is left to its worker rather than stopped while the platform's
// own state may already be gone.
CameraDriver::~CameraDriver() {
  for (TCCDStruc& record : CCDArray) static_cast<void>(record.TimerExp.release());
}

bool CameraDriver::StopExposureTimers() {
  for (TCCDStruc& record : CCDArray)
    if (!ReleaseTimerPose(record)) return false;
  return true;
}

bool CameraDriver::WaitForReadouts() { return Readouts->WaitForNone(kWorkerWaitLimitMs); }

bool CameraDriver::FreeCameraFor(int32_t index) {
  if (Readouts->Running(index == 1 ? 2 : 1)) return false;
  if (!Readouts->Running(index)) return true;
  Readouts->RequestStop(index);
  if (Readouts->WaitForNone(index, kWorkerWaitLimitMs)) return true;
  Readouts->WithdrawStop(index);
  return false;
}

}  // namespace ambrel
