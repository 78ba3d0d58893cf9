#include "hostkit/ProcessCounters.h"

#include <malloc.h>

#include <cstddef>
#include <filesystem>
#include <system_error>

// The live heap of a sanitizer's allocator, where one runs the program.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void) __attribute__((weak));

namespace ambrel::hostkit {

namespace {

int64_t Entries(const char* folder) {
  std::error_code error;
  int64_t count = 0;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error))
    ++count;
  return error ? -1 : count;
}

}  // namespace

int64_t ThreadCount() { return Entries("/proc/self/task"); }

// The folder's own descriptor, open while it is read, is not counted.
int64_t HandleCount() {
  const int64_t entries = Entries("/proc/self/fd");
  return entries < 0 ? -1 : entries - 1;
}

int64_t PrivateBytes() {
  if (__sanitizer_get_current_allocated_bytes)
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
  return static_cast<int64_t>(mallinfo2().uordblks);
}

}  // namespace ambrel::hostkit
