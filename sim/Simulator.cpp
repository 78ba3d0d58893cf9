#include "sim/Simulator.h"

#include "sim/SimUnwindRegion.h"

#include "platform/Environment.h"

#include <cstdlib>
#include <string_view>

namespace ambrel::sim {

namespace {

// The result of a fault that AMBREL_SIM_FAIL injects: an I/O error.
constexpr int32_t kEnvironmentFaultResult = -5;

// A whole decimal number from 0; -1 for anything else.
int32_t Count(std::string_view text) {
  if (text.empty() || text.size() > 9) return -1;
  int32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Calls f(name, number) for each comma-separated entry "NAME" or
// "NAME<separator>NUMBER" of an environment variable (number -1 when absent
// or unreadable).
template <typename Each>
void ForEachEntry(const char* variable, char separator, Each each) {
  const std::optional<std::string> text = platform::EnvironmentVariable(variable);
  if (!text) return;
  std::string_view entries(*text);
  while (!entries.empty()) {
    const std::size_t comma = entries.find(',');
    const std::string_view entry = entries.substr(0, comma);
    const std::size_t mark = entry.find(separator);
    const int32_t number = mark == std::string_view::npos ? -1 : Count(entry.substr(mark + 1));
    if (const auto function = VendorFunctionNamed(entry.substr(0, mark))) each(*function, number);
    entries = comma == std::string_view::npos ? std::string_view() : entries.substr(comma + 1);
  }
}

// AMBREL_SIM_FAIL: vendor function names separated by commas, each maybe
// with "@SKIP"; every call of each fails after SKIP calls that work. Unknown
// names are ignored.
void InjectEnvironmentFaults(Injections& injections) {
  ForEachEntry("AMBREL_SIM_FAIL", '@', [&](VendorFunction function, int32_t skip) {
    injections.Fail(function, kEnvironmentFaultResult, skip < 0 ? 0 : skip, -1);
  });
}

// AMBREL_SIM_DELAY: "NAME:MS" entries separated by commas; each call of the
// function first sleeps MS milliseconds.
void InjectEnvironmentDelays(Injections& injections) {
  ForEachEntry("AMBREL_SIM_DELAY", ':', [&](VendorFunction function, int32_t milliseconds) {
    if (milliseconds >= 0) injections.SetDelay(function, milliseconds);
  });
}

// AMBREL_SIM_DEVICES: the device list, entries separated by '|'; set but
// empty, no camera is attached.
void ListEnvironmentDevices(SimConfig& config) {
  const std::optional<std::string> text = platform::EnvironmentVariable("AMBREL_SIM_DEVICES");
  if (!text) return;
  config.devices.clear();
  std::string_view entries(*text);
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
  InjectEnvironmentDelays(injections_);
}

void Simulator::Reset() {
  config_ = SimConfig();
  ListEnvironmentDevices(config_);
  devices_.Reset();
  camera_.Reset(Clock::now());
  log_.Clear();
  injections_.Reset();
  InjectEnvironmentFaults(injections_);
  InjectEnvironmentDelays(injections_);
  closeDuringCall_ = 0;
  crashUnwinds_ = 0;
}

namespace {

void WriteToAddressZero(void*) {
  // An address the compiler cannot know to be null.
  volatile uintptr_t address = 0;
  *reinterpret_cast<volatile int32_t*>(address) = 0;
}

}  // namespace

void Simulator::CrashIfInjected(const CallRecord& record) {
  mutex_.lock();
  const Injections::CrashKind kind = injections_.TakeCrash(record.Function());
  if (kind == Injections::CrashKind::None) {
    mutex_.unlock();
    return;
  }
  Admit(record, false);
  if (kind == Injections::CrashKind::Plain) {
    mutex_.unlock();
    WriteToAddressZero(nullptr);
    return;
  }
  lockStranded_ = true;
  RunUnwindRegion(&WriteToAddressZero,
                  [](void* context) {
                    Simulator& self = *static_cast<Simulator*>(context);
                    self.crashUnwinds_.fetch_add(1);
                    if (self.lockStranded_.exchange(false)) self.mutex_.unlock();
                  },
                  this);
}

bool Simulator::LockFree() {
  if (!mutex_.try_lock()) return false;
  mutex_.unlock();
  return true;
}

bool Simulator::FreeStrandedLock() {
  if (!lockStranded_.exchange(false)) return false;
  mutex_.unlock();
  return true;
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
