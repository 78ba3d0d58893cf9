#include "sim/SimInjections.h"

namespace ambrel::sim {

bool Injections::Fail(VendorFunction function, int32_t result, int32_t skip, int32_t count) {
  if (result == 0 || skip < 0 || count < -1) return false;
  faults_[IndexOf(function)] = Fault{result, skip, count};
  return true;
}

void Injections::ClearFaults() {
  faults_.fill(Fault{});
  crashes_.fill(Fault{});
  exits_.fill(Fault{});
}

bool Injections::Crash(VendorFunction function, int32_t skip, int32_t count, CrashKind kind) {
  if (skip < 0 || count < -1 || kind == CrashKind::None) return false;
  crashes_[IndexOf(function)] = Fault{static_cast<int32_t>(kind), skip, count};
  return true;
}

bool Injections::Fault::Take() {
  // Tested first, so an empty or spent entry stays inactive. Skip 1 with count 2 gives false,
  // true, true, then false; a count of -1 is never lowered and so never runs out.
  if (count == 0) return false;
  if (skip > 0) {
    --skip;
    return false;
  }
  if (count > 0) --count;
  return true;
}

Injections::CrashKind Injections::TakeCrash(VendorFunction function) {
  Fault& crash = crashes_[IndexOf(function)];
  return crash.Take() ? static_cast<CrashKind>(crash.result) : CrashKind::None;
}

std::optional<int32_t> Injections::TakeFault(VendorFunction function) {
  Fault& fault = faults_[IndexOf(function)];
  if (!fault.Take()) return std::nullopt;
  return fault.result;
}

bool Injections::Exit(VendorFunction function, int32_t status, int32_t skip) {
  if (skip < 0 || status < 0 || status > kMaxExitStatus) return false;
  exits_[IndexOf(function)] = Fault{status, skip, 1};
  return true;
}

std::optional<int32_t> Injections::TakeExit(VendorFunction function) {
  Fault& exit = exits_[IndexOf(function)];
  if (!exit.Take()) return std::nullopt;
  return exit.result;
}

bool Injections::SetDelay(VendorFunction function, int32_t milliseconds, int32_t skip) {
  if (milliseconds < 0 || skip < 0) return false;
  delays_[IndexOf(function)] = Fault{milliseconds, skip, milliseconds > 0 ? -1 : 0};
  return true;
}

int32_t Injections::TakeDelay(VendorFunction function) {
  Fault& delay = delays_[IndexOf(function)];
  return delay.Take() ? delay.result : 0;
}

}  // namespace ambrel::sim
