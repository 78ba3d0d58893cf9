// On x86 processors, 32-bit Windows and the native build alike: the x87
// environment and MXCSR are saved and set directly, two microcoded
// instructions each way (the C library's fegetenv/fesetenv pair costs three
// times as many). Under 32-bit Windows the C++ code computes on the x87 unit
// and the runtime's routines may use SSE, so both control words matter. The
// C library's FE_DFL_ENV would be the environment at the host's start, which
// is the host's own; the values are therefore written here. Other
// processors use FloatingPoint_posix.cpp.
#if defined(__i386__) || defined(__x86_64__)

#include "platform/FloatingPoint.h"

#include <cstdint>
#include <cstring>

namespace ambrel::platform {

namespace {

// x87: every exception masked, 64-bit precision, round to nearest (the
// state after FNINIT, which the runtime's start-up code sets).
constexpr uint16_t kPluginX87ControlWord = 0x037F;
// SSE: every exception masked, round to nearest, no flag.
constexpr uint32_t kPluginMxcsr = 0x1F80;

constexpr size_t kX87EnvironmentSize = 28;

bool CpuHasSse() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse") != 0;
  }();
  return has;
}

}  // namespace

FloatingPointScope::FloatingPointScope() : hasSse_(CpuHasSse()) {
  // FNSTENV stores control word, status word (the caller's flags) and tag
  // word; the stack is empty at a call, by the calling convention.
  __asm__ __volatile__("fnstenv %0" : "=m"(*reinterpret_cast<unsigned char(*)[kX87EnvironmentSize]>(saved_)));
  if (hasSse_) {
    uint32_t mxcsr = 0;
    __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
    std::memcpy(saved_ + 32, &mxcsr, sizeof mxcsr);
  }
  LoadPlugin();
  outer_ = Enter(this);
}

FloatingPointScope::~FloatingPointScope() {
  Leave(outer_);
  LoadSaved();
}

void FloatingPointScope::LoadPlugin() {
  const uint16_t control = kPluginX87ControlWord;
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(control) : "memory");
  if (CpuHasSse()) {
    const uint32_t plugin = kPluginMxcsr;
    __asm__ __volatile__("ldmxcsr %0" : : "m"(plugin) : "memory");
  }
}

void FloatingPointScope::LoadSaved() const {
  if (hasSse_) {
    uint32_t mxcsr = 0;
    std::memcpy(&mxcsr, saved_ + 32, sizeof mxcsr);
    __asm__ __volatile__("ldmxcsr %0" : : "m"(mxcsr) : "memory");
  }
  // FLDENV gives back the caller's control word with the caller's flags
  // only: nothing raised here is left pending.
  __asm__ __volatile__("fldenv %0" : : "m"(*reinterpret_cast<const unsigned char(*)[kX87EnvironmentSize]>(saved_)) : "memory");
}

}  // namespace ambrel::platform

#endif  // x86
