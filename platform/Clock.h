// The UTC system clock. May be used on any thread.
#pragma once

#include <cstdint>

namespace ambrel::platform {

struct UtcTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

UtcTime UtcNow();

}  // namespace ambrel::platform
