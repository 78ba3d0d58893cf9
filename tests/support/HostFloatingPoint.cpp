/*
 * Reads, sets and restores the calling thread's floating-point settings, in one version for
 * Windows and one for other systems. The guard class saves the settings it finds, applies the
 * Delphi ones, reads back what took effect and puts the saved ones back when destroyed. On Windows
 * the two fields hold the x87 control word and MXCSR; elsewhere `control` holds the unmasked
 * exceptions and `sse` the rounding mode.
 */
#include "support/HostFloatingPoint.h"

#include <cstdio>

#ifdef _WIN32
#else
#include <cfenv>
#endif

namespace ambrel::test {

std::string FloatingPointSettings::Text() const {
  char text[64];
  // At most 33 characters with eight hex digits each, so 64 bytes are enough.
  std::snprintf(text, sizeof text, "control 0x%04X sse 0x%04X", static_cast<unsigned>(control),
                static_cast<unsigned>(sse));
  return text;
}

#ifdef _WIN32

namespace {

constexpr uint16_t kDelphiControlWord = 0x1332;
constexpr uint32_t kDelphiMxcsr = 0x1900;
// MXCSR's exception flags, which any arithmetic may raise.
constexpr uint32_t kMxcsrFlags = 0x3F;

void Apply(const FloatingPointSettings& settings) {
  const uint16_t control = static_cast<uint16_t>(settings.control);
  const uint32_t sse = settings.sse;
  // Pending x87 exceptions are cleared first: unmasking one whose flag is still set would trap at
  // a following floating-point instruction.
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(control) : "memory");
  __asm__ __volatile__("ldmxcsr %0" : : "m"(sse) : "memory");
}

}  // namespace

FloatingPointSettings CurrentFloatingPointSettings() {
  uint16_t control = 0;
  uint32_t sse = 0;
  __asm__ __volatile__("fnstcw %0" : "=m"(control));
  __asm__ __volatile__("stmxcsr %0" : "=m"(sse));
  return FloatingPointSettings{control, sse & ~kMxcsrFlags};
}

DelphiFloatingPoint::DelphiFloatingPoint()
    : before_(CurrentFloatingPointSettings()) {
  Apply(FloatingPointSettings{kDelphiControlWord, kDelphiMxcsr});
  // As the processor holds them (a reserved bit may read back set).
  delphi_ = CurrentFloatingPointSettings();
}

DelphiFloatingPoint::~DelphiFloatingPoint() { Apply(before_); }

void MaskEverythingAndRoundUp() {
  const uint16_t control = 0x0B7F;
  // Changes the x87 word only; MXCSR stays as it was.
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(control) : "memory");
}

#else

namespace {

constexpr int kDelphiUnmasked = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

}  // namespace

FloatingPointSettings CurrentFloatingPointSettings() {
  return FloatingPointSettings{static_cast<uint32_t>(fegetexcept()), static_cast<uint32_t>(fegetround())};
}

DelphiFloatingPoint::DelphiFloatingPoint() : before_(CurrentFloatingPointSettings()) {
  feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(kDelphiUnmasked);
  delphi_ = CurrentFloatingPointSettings();
}

DelphiFloatingPoint::~DelphiFloatingPoint() {
  feclearexcept(FE_ALL_EXCEPT);
  fedisableexcept(FE_ALL_EXCEPT);
  // feenableexcept only adds to the unmasked set, so everything is masked first to leave exactly
  // the saved exceptions.
  feenableexcept(static_cast<int>(before_.control));
  fesetround(static_cast<int>(before_.sse));
}

void MaskEverythingAndRoundUp() {
  fedisableexcept(FE_ALL_EXCEPT);
  fesetround(FE_UPWARD);
}

#endif

}  // namespace ambrel::test
