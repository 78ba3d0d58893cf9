#include "hostkit/ProcessCounters.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

namespace ambrel::hostkit {

int64_t ThreadCount() {
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int64_t threads = 0;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == self) ++threads;
  CloseHandle(snapshot);
  return threads;
}

int64_t HandleCount() {
  DWORD handles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &handles) && handles > 0) return handles;
  // Handle values are multiples of 4, and a new handle takes the lowest free
  // one: past a run of kGap free values after the last handle there is none.
  // Each probe is a call into the Wine server; the run keeps them few.
  constexpr ULONG_PTR kGap = 1024;
  constexpr ULONG_PTR kEnd = ULONG_PTR{1} << 16;
  int64_t count = 0;
  ULONG_PTR lastHandle = 0;
  for (ULONG_PTR value = 4; value < kEnd && value - lastHandle <= 4 * kGap; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      lastHandle = value;
    }
  }
  return count;
}

int64_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters) &&
      counters.PrivateUsage > 0)
    return static_cast<int64_t>(counters.PrivateUsage);
  int64_t bytes = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) bytes += static_cast<int64_t>(region.RegionSize);
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= at) break;
    at = next;
  }
  return bytes;
}

}  // namespace ambrel::hostkit
