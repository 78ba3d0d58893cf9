/*
 * Measures the process's private memory, from the system's counter when that is above zero, else
 * by walking the address space region by region.
 */
#include "support/ProcessMemory.h"

#include <windows.h>
#include <psapi.h>

namespace ambrel::test {

int64_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters) &&
      counters.PrivateUsage > 0)
    return static_cast<int64_t>(counters.PrivateUsage);
  int64_t bytes = 0;
  MEMORY_BASIC_INFORMATION region{};
  // Starts at address null; VirtualQuery returns 0 beyond the last user address, which ends the
  // walk.
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) bytes += static_cast<int64_t>(region.RegionSize);
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    // Stops if the address wraps round at the top.
    if (next <= at) break;
    at = next;
  }
  return bytes;
}

}  // namespace ambrel::test
