// The crash guard under Windows: the last-chance exception filter and a
// thread that waits for the supervisor's process.
#include "hostkit/WorkerGuard.h"

#include <windows.h>

namespace ambrel::hostkit {
namespace {

HANDLE channel = nullptr;
DWORD mainThread = 0;

// Writes "0x" and eight hex digits: nothing here may allocate or lock.
char* Hex(char* out, uint32_t value) {
  static const char digits[] = "0123456789ABCDEF";
  *out++ = '0';
  *out++ = 'x';
  for (int shift = 28; shift >= 0; shift -= 4) *out++ = digits[(value >> shift) & 0xF];
  return out;
}

char* Copy(char* out, const char* text) {
  while (*text) *out++ = *text++;
  return out;
}

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
  const uint32_t code = record ? record->ExceptionCode : 0;
  const uint32_t address =
      record ? static_cast<uint32_t>(reinterpret_cast<uintptr_t>(record->ExceptionAddress)) : 0;
  char line[96];
  char* end = Copy(line, "crash\t");
  end = Hex(end, code);
  *end++ = '\t';
  end = Hex(end, address);
  end = Copy(end, GetCurrentThreadId() == mainThread ? "\tmain\n" : "\tother\n");
  DWORD written = 0;
  if (channel) WriteFile(channel, line, static_cast<DWORD>(end - line), &written, nullptr);
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

DWORD WINAPI WaitForSupervisor(void* process) {
  WaitForSingleObject(static_cast<HANDLE>(process), INFINITE);
  TerminateProcess(GetCurrentProcess(), 1);
  return 0;
}

BOOL WINAPI HoldStop(DWORD event) {
  // A close, log-off or shutdown: the system ends the worker at its bound,
  // or the supervisor before that, once it has closed the camera through it.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
  return TRUE;  // Ctrl-C and Ctrl-Break belong to the supervisor
}

}  // namespace

void HoldConsoleStops() { SetConsoleCtrlHandler(HoldStop, TRUE); }

void EndWithSupervisor(uint32_t supervisor) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, supervisor);
  if (process == nullptr) TerminateProcess(GetCurrentProcess(), 1);  // already gone
  if (HANDLE thread = CreateThread(nullptr, 0, WaitForSupervisor, process, 0, nullptr))
    CloseHandle(thread);
}

void InstallCrashGuard(std::uintptr_t channelHandle) {
  channel = reinterpret_cast<HANDLE>(channelHandle);
  mainThread = GetCurrentThreadId();
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(ReportCrash);
}

void RenewCrashGuard() {
  if (channel) SetUnhandledExceptionFilter(ReportCrash);
}

}  // namespace ambrel::hostkit
