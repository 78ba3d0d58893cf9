#include "support/ProcessMemory.h"

#include <malloc.h>

#include <cstddef>

// The live heap of a sanitizer's allocator, where one runs the program.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void) __attribute__((weak));

namespace ambrel::test {

int64_t PrivateBytes() {
  if (__sanitizer_get_current_allocated_bytes)
    return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
  return static_cast<int64_t>(mallinfo2().uordblks);
}

}  // namespace ambrel::test
