/*
 * Counts the threads of this process that began inside Ambrel.dll. A system-wide snapshot is
 * filtered by process, then each thread's start address is traced back to the module that holds
 * it.
 */
#include "support/PluginThreads.h"

#include <windows.h>
#include <tlhelp32.h>
#include <winternl.h>

namespace ambrel::test {

namespace {

// The address a thread was started at (ThreadQuerySetWin32StartAddress).
void* StartAddress(DWORD threadId) {
  using QueryThread = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  // Looked up by name at run time, once; when it is missing, StartAddress yields null and no
  // thread is counted.
  static const auto query = reinterpret_cast<QueryThread>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
  const HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, threadId);
  if (!thread) return nullptr;
  void* start = nullptr;
  constexpr int kThreadQuerySetWin32StartAddress = 9;
  if (!query || query(thread, kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) != 0) start = nullptr;
  CloseHandle(thread);
  return start;
}

}  // namespace

int PluginThreadCount() {
  const HMODULE plugin = GetModuleHandleW(L"Ambrel.dll");
  if (!plugin) return 0;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  THREADENTRY32 entry{};
  // Thread32First fails unless the size is filled in beforehand.
  entry.dwSize = sizeof entry;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != self) continue;
    HMODULE module = nullptr;
    void* const start = StartAddress(entry.th32ThreadID);
    // The unchanged-refcount flag matters: without it each match would add a reference to the
    // plug-in and keep it mapped after its host unloads it.
    if (start && GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                    static_cast<LPCWSTR>(start), &module) &&
        module == plugin)
      ++count;
  }
  CloseHandle(snapshot);
  return count;
}

}  // namespace ambrel::test
