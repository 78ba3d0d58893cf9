#include "camera/ExposureTimer.h"

#include "camera/CameraDriver.h"
#include "camera/VendorFaults.h"
#include "camera/WorkerWaits.h"
#include "platform/CrashShield.h"
#include "platform/TextConversion.h"

#include <algorithm>

namespace ambrel {

TimerPose::TimerPose(CameraDriver& driver, int32_t exposureMs, int32_t index)
    : driver_(driver),
      index_(index),
      requestedMs_(exposureMs),
      timer_(std::make_unique<THiResTimer>()),
      exposureTime_(exposureMs) {
  timer_->SetOnTimer([this](THiResTimer* sender) { TimerTick(sender); });
  timer_->SetInterval(100);
  timer_->SetCloseWaitLimit(kWorkerWaitLimitMs);
  exposure_ = driver_.CCDRecord(index_).CCDStatus.ExposureStarted();
  timer_->SetEnabled(true);
}

TimerPose::~TimerPose() { timer_.reset(); }

int32_t TimerPose::TimeDone() const { return std::max(requestedMs_ - ExposureTime(), 0); }

bool TimerPose::Stop() {
  if (timer_->Enabled())
    timer_->SetEnabled(false);
  else
    timer_->FinishClose();
  return timer_->Closed();
}

bool ReleaseTimerPose(TCCDStruc& record) {
  if (!record.TimerExp) return true;
  if (!record.TimerExp->Stop()) return false;
  record.TimerExp.reset();
  return true;
}

TCCDEvent TimerPose::AskCamera() {
  try {
    const auto getStatus = driver_.LookUpFli<Fli::FLIGetExposureStatus>();
    // A camera that can never be asked ends the exposure: nothing else
    // would.
    if (!getStatus) return TCCDEvent::TickNoQuery;
    int32_t timeLeft = 0;
    int32_t result = 0;
    const flidev_t device = driver_.DevFLI.load();
    // A crash inside the query is absorbed: the exposure completes, as when
    // the camera can never be asked, and the fault is noted.
    if (const uint32_t crash = platform::AbsorbCrashes([&] { result = getStatus(device, &timeLeft); })) {
      NoteVendorFault(Fli::FLIGetExposureStatus, crash, u"exposure of CCD#" + IntToStr(index_));
      return TCCDEvent::TickNoQuery;
    }
    if (result == 0) return timeLeft > 0 ? TCCDEvent::TickTimeLeft : TCCDEvent::TickDone;
  } catch (...) {
    return TCCDEvent::TickNoQuery;
  }
  // The camera could not answer this time: the exposure stays pending and
  // is asked again at the next tick, unless it is overdue.
  const auto elapsed = std::chrono::steady_clock::now() - started_;
  const auto limit = std::chrono::milliseconds(int64_t{requestedMs_} + kExposureStatusMarginMs);
  return elapsed >= limit ? TCCDEvent::TickOverdue : TCCDEvent::TickFailed;
}

void TimerPose::TimerTick(THiResTimer*) {
  exposureTime_ -= 100;
  TCCDStatusMachine& status = driver_.CCDRecord(index_).CCDStatus;
  // Once the exposure is no longer pending the camera is left alone.
  if (status.Status() != TCCDStatus::ExposurePending) return;
  status.Tick(exposure_, AskCamera());
}

}  // namespace ambrel
