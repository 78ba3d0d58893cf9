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
}

bool Injections::Crash(VendorFunction function, int32_t skip, int32_t count) {
  if (skip < 0 || count < -1) return false;
  crashes_[IndexOf(function)] = Fault{0, skip, count};
  return true;
}

bool Injections::TakeCrash(VendorFunction function) {
  Fault& crash = crashes_[IndexOf(function)];
  if (crash.count == 0) return false;
  if (crash.skip > 0) {
    --crash.skip;
    return false;
  }
  if (crash.count > 0) --crash.count;
  return true;
}

std::optional<int32_t> Injections::TakeFault(VendorFunction function) {
  Fault& fault = faults_[IndexOf(function)];
  if (fault.count == 0) return std::nullopt;
  if (fault.skip > 0) {
    --fault.skip;
    return std::nullopt;
  }
  if (fault.count > 0) --fault.count;
  return fault.result;
}

bool Injections::SetDelay(VendorFunction function, int32_t milliseconds) {
  if (milliseconds < 0) return false;
  delays_[IndexOf(function)] = milliseconds;
  return true;
}

}  // namespace ambrel::sim
