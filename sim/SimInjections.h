// The faults and delays a test injects into camera library functions: which
// calls return a chosen result instead of working, crash or end the process,
// and how long each call sleeps first. Guarded by the Simulator's lock.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "sim/SimFunction.h"

namespace ambrel::sim {

class Injections {
public:
  // The largest exit status an injected exit ends the process with: the
  // most a native parent sees of it.
  static constexpr int32_t kMaxExitStatus = 255;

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
  // After `skip` normal calls, the next call ends the process with exit
  // status `status`. False for skip < 0 or a status out of 0 .. 255.
  bool Exit(VendorFunction function, int32_t status, int32_t skip);
  // Called once for each call of the function: the exit status when this
  // call ends the process.
  std::optional<int32_t> TakeExit(VendorFunction function);

  // After `skip` calls that do not sleep, each call sleeps `milliseconds`
  // first. False for a negative time or skip.
  bool SetDelay(VendorFunction function, int32_t milliseconds, int32_t skip = 0);
  // Called once for each call of the function: how long this one sleeps.
  int32_t TakeDelay(VendorFunction function);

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
  std::array<Fault, kVendorFunctionCount> exits_{};    // result: the exit status
  std::array<Fault, kVendorFunctionCount> delays_{};   // result: the time, count -1
};

}  // namespace ambrel::sim
