// The exposure timer of one camera record: every 100 ms, on the worker
// thread of its own THiResTimer, it asks the camera for the time left and
// moves the record from "EXPOSURE_PENDING" to "EXPOSURE_COMPLETED" when none
// is left. The host's thread creates, stops and releases it; TimerTick runs
// on the timer's worker.
#pragma once

#include "protocol/KeywordReader.h"
#include "timing/PeriodicTimer.h"
#include "camera/CameraRecord.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace ambrel {

class TimerPose {
public:
  // Sets the record's status to "EXPOSURE_PENDING" and starts the timer; the
  // first tick comes one interval later. Raises the timer's failure to start
  // (the record's status then already reads "EXPOSURE_PENDING").
  TimerPose(int32_t _ExposureTime, int32_t Index);
  // Stops the timer, waiting for a tick in progress, and releases it.
  virtual ~TimerPose();
  TimerPose(const TimerPose&) = delete;
  TimerPose& operator=(const TimerPose&) = delete;

  THiResTimer& Timer() { return *Timer_; }
  // The countdown: the requested time less 100 ms per tick handled. Read it
  // once the timer is stopped.
  int32_t ExposureTime() const { return ExposureTime_.load(); }

private:
  void TimerTick(THiResTimer* sender);

  int32_t _Index;
  std::unique_ptr<THiResTimer> Timer_;
  std::atomic<int32_t> ExposureTime_;
};

// Stops and releases the record's TimerPose, if it holds one, and clears
// the record's reference to it. Host thread only.
void ReleaseTimerPose(TCCDStruc& record);

// Stops and releases the exposure timer of every record. Each record keeps
// its status text.
void StopExposureTimers();

}  // namespace ambrel
