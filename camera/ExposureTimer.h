// The exposure timer of one camera record: every 100 ms, on the worker
// thread of its own THiResTimer, it asks the camera for the time left and
// sends the answer to the record's status machine as a tick. The host's
// thread creates, stops and releases it; TimerTick runs on the timer's
// worker. A TimerPose is never released while its worker may still run
// its tick: stopping waits for the worker at most kWorkerWaitLimitMs and,
// past it, the TimerPose stays held, stopped, until a later stop sees the
// worker end.
#pragma once

#include "camera/CameraRecord.h"
#include "timing/PeriodicTimer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace ambrel {

class CameraDriver;

// How long past the requested time an exposure whose status query keeps
// failing is still taken for running: after the requested time and this
// margin a failed query completes it. A camera that answers decides alone.
constexpr int32_t kExposureStatusMarginMs = 5000;

class TimerPose {
public:
  // Starts the exposure on the record's status machine ("EXPOSURE_PENDING")
  // and then the timer; the first tick comes one interval later. Raises the
  // timer's failure to start (the record's status then already reads
  // "EXPOSURE_PENDING").
  TimerPose(CameraDriver& driver, int32_t exposureMs, int32_t index);
  // Releases the timer. Only once Stop has answered true (or the timer
  // never started): the worker may use this object until its end.
  virtual ~TimerPose();
  TimerPose(const TimerPose&) = delete;
  TimerPose& operator=(const TimerPose&) = delete;

  // Stops the timer: no tick starts any more. Waits for a tick in progress
  // at most kWorkerWaitLimitMs (again, after a stop that gave up), with the
  // host's messages dispatched. True once the worker has ended.
  bool Stop();
  // The countdown: the requested time less 100 ms per tick handled. Read it
  // once the timer is stopped.
  int32_t ExposureTime() const { return exposureTime_.load(); }
  // The time the exposure has run by the ticks handled, 100 ms each, never
  // below 0: past the requested time when the camera held the exposure
  // longer. Read it once the timer is stopped.
  int32_t TimeDone() const;

private:
  void TimerTick(THiResTimer* sender);
  // The tick's event from the camera's answer.
  TCCDEvent AskCamera();

  CameraDriver& driver_;
  int32_t index_;
  const int32_t requestedMs_;
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  TCCDStatusMachine::Ticket exposure_ = 0;
  std::unique_ptr<THiResTimer> timer_;
  std::atomic<int32_t> exposureTime_;
};

// Stops and releases the record's TimerPose, if it holds one, and clears
// the record's reference to it. False when its worker still runs after the
// wait's limit: the record keeps the TimerPose, stopped. Host thread only.
bool ReleaseTimerPose(TCCDStruc& record);

}  // namespace ambrel
