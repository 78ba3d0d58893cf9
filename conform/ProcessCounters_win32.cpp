/*
 * Counts the threads and open handles of the calling process, leaving -1 where the system gives no
 * answer.
 */
#include "conform/ProcessCounters.h"

#include <windows.h>
#include <tlhelp32.h>

namespace ambrel::conform {

ProcessCounts CountProcessResources() {
  ProcessCounts counts;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    // Thread32First fails unless dwSize is set.
    entry.dwSize = sizeof entry;
    int threads = 0;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
      if (entry.th32OwnerProcessID == self) ++threads;
    // Closed before handles are counted, so the snapshot's own handle is not included.
    CloseHandle(snapshot);
    counts.threads = threads;
  }
  DWORD handles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &handles)) counts.handles = static_cast<int>(handles);
  return counts;
}

// A negative value cast to DWORD would become a wait of weeks or without end.
void SleepMilliseconds(int ms) { Sleep(static_cast<DWORD>(ms < 0 ? 0 : ms)); }

}  // namespace ambrel::conform
