// The whole state of the camera library stand-in, the one object of the
// library: configuration, devices, camera, call log, faults and delays, behind
// one lock. Every exported function goes through it; any thread may call it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>  // std::lock_guard
#include <optional>
#include <thread>

#include "platform/Mutex.h"
#include "sim/SimCallLog.h"
#include "sim/SimCallRecord.h"
#include "sim/SimCamera.h"
#include "sim/SimConfig.h"
#include "sim/SimControl.h"
#include "sim/SimDeviceTable.h"
#include "sim/SimFunction.h"
#include "sim/SimInjections.h"

namespace ambrel::sim {

class Simulator {
public:
  using Clock = std::chrono::steady_clock;

  // The library's state object, made at the first call.
  static Simulator& Instance();

  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // Runs one vendor call: crashes or ends the process when that is
  // injected, sleeps its injected delay without the lock, then under the
  // lock records it, returns an injected fault or the bad-handle code when it
  // has one, and otherwise returns work(*this).
  template <typename Work>
  int32_t Call(const CallRecord& record, Work&& work) {
    EndIfInjected(record);
    const InProgress inside(*this, record.Function());
    SleepDelayOf(record.Function());
    const std::lock_guard<platform::Mutex> lock(mutex_);
    const bool badHandle = record.Handle().has_value() && !devices_.IsOpen(*record.Handle());
    Admit(record, badHandle);
    if (const std::optional<int32_t> fault = injections_.TakeFault(record.Function()))
      return *fault;
    if (badHandle) return kSimErrBadHandle;
    return work(*this);
  }

  // Runs f(*this) under the lock: the control functions' way in.
  template <typename F>
  auto Locked(F&& f) {
    const std::lock_guard<platform::Mutex> lock(mutex_);
    return f(*this);
  }

  // Everything back to the defaults. Only under the lock.
  void Reset();

  SimConfig& Config() { return config_; }
  DeviceTable& Devices() { return devices_; }
  SimCamera& Camera() { return camera_; }
  CallLog& Log() { return log_; }
  Injections& Faults() { return injections_; }
  int32_t CloseDuringCallCount() const { return closeDuringCall_; }
  void ClearCloseDuringCallCount() { closeDuringCall_ = 0; }
  // Calls of the function inside the library now; no lock needed.
  int32_t CallsInProgress(VendorFunction function) const {
    return inProgress_[IndexOf(function)].load();
  }
  // Whether the lock is free now; takes it for a moment when it is.
  bool LockFree();
  // Crash regions an unwind has passed since Reset; no lock needed.
  int32_t CrashUnwinds() const { return crashUnwinds_.load(); }
  // Lets go of a lock that a crash left held (no unwind came); true when
  // there was one.
  bool FreeStrandedLock();

private:
  // Counts one call as inside the library for its lifetime.
  class InProgress {
  public:
    InProgress(Simulator& simulator, VendorFunction function);
    ~InProgress();
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;

  private:
    Simulator& simulator_;
    VendorFunction function_;
  };

  Simulator();
  // An injected crash: logs the call and writes to address 0. A plain one
  // holds nothing that the crash would leave held; one holding the lock
  // crashes inside it, in a region whose cleanup, run by an unwind, lets it
  // go (sim/SimUnwindRegion.h). An injected exit: logs the call, lets the
  // lock go and ends the process at once with its status (std::_Exit:
  // ExitProcess under Windows, _exit natively), no handler of the process
  // run.
  void EndIfInjected(const CallRecord& record);
  void SleepDelayOf(VendorFunction function);
  // Logs the call and notes a close that overlaps other calls.
  void Admit(const CallRecord& record, bool badHandle);

  platform::Mutex mutex_;
  SimConfig config_;
  DeviceTable devices_;
  SimCamera camera_;
  CallLog log_;
  Injections injections_;
  int32_t closeDuringCall_ = 0;
  std::array<std::atomic<int32_t>, kVendorFunctionCount> inProgress_{};
  std::atomic<int32_t> totalInProgress_{0};
  // A crash inside the lock has left it held and no unwind has come yet.
  std::atomic<bool> lockStranded_{false};
  std::atomic<int32_t> crashUnwinds_{0};
};

}  // namespace ambrel::sim
