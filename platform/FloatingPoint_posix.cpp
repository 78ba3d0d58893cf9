// Processors other than x86 (which use FloatingPoint_x86.cpp): the C
// library's environment functions.
#if !defined(__i386__) && !defined(__x86_64__)

#include "platform/FloatingPoint.h"

#include <cfenv>

namespace ambrel::platform {

static_assert(sizeof(std::fenv_t) <= 64, "the saved environment must fit");

FloatingPointScope::FloatingPointScope() {
  std::fegetenv(reinterpret_cast<std::fenv_t*>(saved_));
  LoadPlugin();
  outer_ = Enter(this);
}

FloatingPointScope::~FloatingPointScope() {
  Leave(outer_);
  LoadSaved();
}

// The C library's default: every exception masked, round to nearest.
void FloatingPointScope::LoadPlugin() { std::fesetenv(FE_DFL_ENV); }

void FloatingPointScope::LoadSaved() const { std::fesetenv(reinterpret_cast<const std::fenv_t*>(saved_)); }

}  // namespace ambrel::platform

#endif  // not x86
