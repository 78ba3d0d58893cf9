// Natively a crash inside a vendor call is a signal (SIGSEGV and the like),
// which no code of the plug-in may absorb on one thread alone: the call runs
// as it is, and a crash ends the process as it always would.
#include "platform/CrashShield.h"

namespace ambrel::platform {

uint32_t CallAbsorbingCrashes(void (*body)(void*), void* context) {
  body(context);
  return 0;
}

}  // namespace ambrel::platform
