#include "sim/Simulator.h"

#include "sim/SimInjectionEntry.h"
#include "sim/SimUnwindRegion.h"

#include "platform/Environment.h"

#include <cstdlib>
#include <string_view>

namespace ambrel::sim {

namespace {

// The result of a fault that AMBREL_SIM_FAIL injects: an I/O error.
constexpr int32_t kEnvironmentFaultResult = -5;

// The device number of the worker this process is (AMBREL_WORKER_DEVICE),
// nothing when it is none.
std::optional<int32_t> WorkerDevice() {
  const std::optional<std::string> text = platform::EnvironmentVariable("AMBREL_WORKER_DEVICE");
  return text ? ParseWorkerDevice(*text) : std::nullopt;
}

// Calls each(entry) for each entry of an injection variable that applies in
// this process (sim/SimInjectionEntry.h).
template <typename Each>
void ForEachEntry(const char* variable, EntryValue value, Each each) {
  const std::optional<std::string> text = platform::EnvironmentVariable(variable);
  if (!text) return;
  for (const InjectionEntry& entry : InjectionEntriesFor(*text, value, WorkerDevice())) each(entry);
}

// The injection variables, each entry "NAME[@SKIP][:VALUE][#N]", the first
// SKIP calls left alone: AMBREL_SIM_FAIL, every later call fails;
// AMBREL_SIM_DELAY, every later call first sleeps VALUE ms;
// AMBREL_SIM_CRASH, the next call crashes; AMBREL_SIM_EXIT, the next call
// ends the process with exit status VALUE.
void InjectEnvironment(Injections& injections) {
  ForEachEntry("AMBREL_SIM_FAIL", EntryValue::None, [&](const InjectionEntry& entry) {
    injections.Fail(entry.function, kEnvironmentFaultResult, entry.skip, -1);
  });
  ForEachEntry("AMBREL_SIM_DELAY", EntryValue::Milliseconds, [&](const InjectionEntry& entry) {
    injections.SetDelay(entry.function, entry.value, entry.skip);
  });
  ForEachEntry("AMBREL_SIM_CRASH", EntryValue::None, [&](const InjectionEntry& entry) {
    injections.Crash(entry.function, entry.skip, 1);
  });
  ForEachEntry("AMBREL_SIM_EXIT", EntryValue::ExitStatus, [&](const InjectionEntry& entry) {
    injections.Exit(entry.function, entry.value, entry.skip);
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
  InjectEnvironment(injections_);
}

void Simulator::Reset() {
  config_ = SimConfig();
  ListEnvironmentDevices(config_);
  devices_.Reset();
  camera_.Reset(Clock::now());
  log_.Clear();
  injections_.Reset();
  InjectEnvironment(injections_);
  closeDuringCall_ = 0;
  crashUnwinds_ = 0;
}

namespace {

// Unchecked by the undefined-behaviour sanitizer, which would report the
// write and end the process itself: the crash is a plain SIGSEGV natively.
__attribute__((no_sanitize("undefined"))) void WriteToAddressZero(void*) {
  // An address the compiler cannot know to be null.
  volatile uintptr_t address = 0;
  *reinterpret_cast<volatile int32_t*>(address) = 0;
}

}  // namespace

void Simulator::EndIfInjected(const CallRecord& record) {
  mutex_.lock();
  const Injections::CrashKind kind = injections_.TakeCrash(record.Function());
  if (kind == Injections::CrashKind::None) {
    const std::optional<int32_t> status = injections_.TakeExit(record.Function());
    if (status) Admit(record, false);
    mutex_.unlock();
    if (status) std::_Exit(*status);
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
    milliseconds = injections_.TakeDelay(function);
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
