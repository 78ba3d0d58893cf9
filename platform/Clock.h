// The UTC system clock. May be used on any thread.
#pragma once

#include <cstdint>

namespace ambrel::platform {

struct UtcTime {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
  int millisecond;
};

UtcTime UtcNow();

}  // namespace ambrel::platform
