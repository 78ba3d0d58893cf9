#include "camera/ExposureTimer.h"

#include "camera/CameraRecord.h"
#include "camera/VendorLibrary.h"

namespace ambrel {

TimerPose::TimerPose(int32_t _ExposureTime, int32_t Index)
    : _Index(Index), Timer_(std::make_unique<THiResTimer>()), ExposureTime_(_ExposureTime) {
  Timer_->SetOnTimer([this](THiResTimer* sender) { TimerTick(sender); });
  Timer_->SetInterval(100);
  CCDRecord(_Index).CCDStatus = TCCDStatus::ExposurePending;
  Timer_->SetEnabled(true);
}

TimerPose::~TimerPose() { Timer_.reset(); }

void ReleaseTimerPose(TCCDStruc& record) {
  TimerPose* pose = record.TimerExp;
  record.TimerExp = nullptr;
  delete pose;
}

void TimerPose::TimerTick(THiResTimer*) {
  ExposureTime_ -= 100;
  TCCDStruc& record = CCDRecord(_Index);
  try {
    const auto getStatus = LookUpFli<TFLIGetExposureStatus>("FLIGetExposureStatus");
    int32_t timeLeft = 0;
    // A camera that cannot say how long is left, or says it cannot, ends
    // the exposure: the host is never left waiting for ever.
    if (!getStatus || getStatus(DevFLI.load(), &timeLeft) != 0) {
      record.CCDStatus = TCCDStatus::ExposureCompleted;
      return;
    }
    if (timeLeft > 0) {
      record.CCDStatus = TCCDStatus::ExposurePending;
    } else {
      record.ExposureHasBeenAborted = false;
      record.CCDStatus = TCCDStatus::ExposureCompleted;
    }
  } catch (...) {
    record.CCDStatus = TCCDStatus::ExposureCompleted;
  }
}

}  // namespace ambrel
