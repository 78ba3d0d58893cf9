/*
 * Copies the UTC fields from GetSystemTime, whose year and month need no offset.
 */
#include "platform/Clock.h"

#include <windows.h>

namespace ambrel::platform {

UtcTime UtcNow() {
  SYSTEMTIME t;
  GetSystemTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds};
}

}  // namespace ambrel::platform
