#include "platform/HostFailure.h"

#include <windows.h>

namespace ambrel::platform {

void RaiseHostFailure(const char16_t* message) {
  const ULONG_PTR arguments[1] = {reinterpret_cast<ULONG_PTR>(message)};
  // Flags of 0 make the exception continuable; only the address travels, so the text must stay
  // alive.
  RaiseException(kHostFailureExceptionCode, 0, 1, arguments);
}

}  // namespace ambrel::platform
