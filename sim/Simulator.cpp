#include "sim/Simulator.h"

#include <cstdlib>
#include <string_view>

namespace ambrel::sim {

namespace {

// The result of a fault that AMBREL_SIM_FAIL injects: an I/O error.
constexpr int32_t kEnvironmentFaultResult = -5;

// AMBREL_SIM_FAIL: vendor function names separated by commas; every call of
// each fails. Unknown names are ignored.
void InjectEnvironmentFaults(Injections& injections) {
  const char* text = std::getenv("AMBREL_SIM_FAIL");
  if (text == nullptr) return;
  std::string_view names(text);
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    const std::string_view name = names.substr(0, comma);
    if (const auto function = VendorFunctionNamed(name))
      injections.Fail(*function, kEnvironmentFaultResult, 0, -1);
    names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
  }
}

// AMBREL_SIM_DEVICES: the device list, entries separated by '|'; set but
// empty, no camera is attached.
void ListEnvironmentDevices(SimConfig& config) {
  const char* text = std::getenv("AMBREL_SIM_DEVICES");
  if (text == nullptr) return;
  config.devices.clear();
  std::string_view entries(text);
  while (!entries.empty()) {
    const std::size_t bar = entries.find('|');
    const std::string_view entry = entries.substr(0, bar);
    if (!entry.empty()) config.devices.emplace_back(entry);
    entries = bar == std::string_view::npos ? std::string_view() : entries.substr(bar + 1);
  }
}

}  // namespace

Simulator& Simulator::Instance() {
  static Simulator simulator;
  return simulator;
}

Simulator::Simulator() : camera_(config_) {
  ListEnvironmentDevices(config_);
  camera_.Reset(Clock::now());
  camera_.SetScene(SceneChoiceFromEnvironment());
  InjectEnvironmentFaults(injections_);
}

void Simulator::Reset() {
  config_ = SimConfig();
  ListEnvironmentDevices(config_);
  devices_.Reset();
  camera_.Reset(Clock::now());
  log_.Clear();
  injections_.Reset();
  InjectEnvironmentFaults(injections_);
  closeDuringCall_ = 0;
}

void Simulator::SleepDelayOf(VendorFunction function) {
  int32_t milliseconds = 0;
  {
    const std::lock_guard<platform::Mutex> lock(mutex_);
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
