// The faults and delays a test injects into camera library functions: which
// calls return a chosen result instead of working, and how long each call
// sleeps first. Guarded by the Simulator's lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/SimFunction.h"

namespace ambrel::sim {

class Injections {
public:
  // After `skip` calls that run normally, `count` calls (-1: every one)
  // return `result`. False, and nothing changed, for arguments out of range.
  bool Fail(VendorFunction function, int32_t result, int32_t skip, int32_t count);
  void ClearFaults();
  // Called once for each call of the function: the result to return instead
  // of working, or nothing when the call runs normally.
  std::optional<int32_t> TakeFault(VendorFunction function);
  // How a call crashes: not at all, with nothing held, or inside the
  // library's lock (Simulator::CrashIfInjected).
  enum class CrashKind { None, Plain, HoldingLock };
  // After `skip` normal calls, `count` calls (-1: every one) crash. False
  // for arguments out of range.
  bool Crash(VendorFunction function, int32_t skip, int32_t count, CrashKind kind = CrashKind::Plain);
  // Called once for each call of the function: whether it crashes, and how.
  CrashKind TakeCrash(VendorFunction function);

  // False for a negative time.
  bool SetDelay(VendorFunction function, int32_t milliseconds);
  int32_t Delay(VendorFunction function) const { return delays_[IndexOf(function)]; }

  void Reset() { *this = Injections(); }

private:
  struct Fault {
    int32_t result = 0;
    int32_t skip = 0;
    int32_t count = 0;  // calls still to fail; -1: all
    // Counts one call: whether it is one that fails (or crashes).
    bool Take();
  };

  std::array<Fault, kVendorFunctionCount> faults_{};
  std::array<Fault, kVendorFunctionCount> crashes_{};  // result: the CrashKind
  std::array<int32_t, kVendorFunctionCount> delays_{};
};

}  // namespace ambrel::sim
