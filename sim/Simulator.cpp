#include "sim/Simulator.h"

namespace ambrel::sim {

Simulator& Simulator::Instance() {
  static Simulator simulator;
  return simulator;
}

Simulator::Simulator() : camera_(config_) { camera_.Reset(Clock::now()); }

void Simulator::Reset() {
  config_ = SimConfig();
  devices_.Reset();
  camera_.Reset(Clock::now());
  log_.Clear();
  injections_.Reset();
  closeDuringCall_ = 0;
}

void Simulator::SleepDelayOf(VendorFunction function) {
  int32_t milliseconds = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    milliseconds = injections_.Delay(function);
  }
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void Simulator::Admit(const CallRecord& record, bool badHandle) {
  log_.Record(record, badHandle);
  if (record.Function() == VendorFunction::FLIClose && totalInProgress_.load() > 1) {
    ++closeDuringCall_;
  }
}

Simulator::InProgress::InProgress(Simulator& simulator, VendorFunction function)
    : simulator_(simulator), function_(function) {
  ++simulator_.inProgress_[IndexOf(function_)];
  ++simulator_.totalInProgress_;
}

Simulator::InProgress::~InProgress() {
  --simulator_.inProgress_[IndexOf(function_)];
  --simulator_.totalInProgress_;
}

}  // namespace ambrel::sim
