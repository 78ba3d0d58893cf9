// The floating-point settings of a Delphi host, for the time of a test: the
// x87 control word 0x1332 (invalid operation, division by zero and overflow
// unmasked, 53-bit precision) and MXCSR 0x1900 (the same three unmasked)
// under Windows; natively the same three exceptions unmasked (they trap with
// SIGFPE). The previous settings come back when it goes. Test thread only.
#pragma once

#include <cstdint>
#include <string>

namespace ambrel::test {

// The floating-point settings of the calling thread, as far as a host sees
// them: the control words (Windows) or the unmasked exceptions and rounding
// (natively).
struct FloatingPointSettings {
  uint32_t control = 0;
  uint32_t sse = 0;
  bool operator==(const FloatingPointSettings& other) const {
    return control == other.control && sse == other.sse;
  }
  std::string Text() const;
};

FloatingPointSettings CurrentFloatingPointSettings();

// What a host's own code (a handler, a round of dispatching) may do to the
// calling thread's settings: every exception masked, rounding upwards (x87
// control word 0x0B7F under Windows).
void MaskEverythingAndRoundUp();

class DelphiFloatingPoint {
public:
  DelphiFloatingPoint();
  ~DelphiFloatingPoint();
  DelphiFloatingPoint(const DelphiFloatingPoint&) = delete;
  DelphiFloatingPoint& operator=(const DelphiFloatingPoint&) = delete;

  // What CurrentFloatingPointSettings reads while this is in force.
  const FloatingPointSettings& Settings() const { return delphi_; }

private:
  FloatingPointSettings before_;
  FloatingPointSettings delphi_;
};

}  // namespace ambrel::test
