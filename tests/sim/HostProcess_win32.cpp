#include "HostProcess.h"

#include <csignal>
#include <cstring>
#include <string>

#include <windows.h>

namespace ambrel::test {

void SetProcessVariable(const char* name, const char* value) {
  const std::wstring wideName(name, name + std::strlen(name));
  const std::wstring wideValue = value ? std::wstring(value, value + std::strlen(value)) : std::wstring();
  SetEnvironmentVariableW(wideName.c_str(), value ? wideValue.c_str() : nullptr);
}

namespace {

// The last filter of an exception nobody handled: the process ends with the
// exception's code, without the debugger that Wine would start.
LONG WINAPI EndWithTheExceptionCode(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

}  // namespace

void LetCrashesEndTheProcess() {
  // The runtime's own top-level filter would hand an access violation to a
  // SIGSEGV handler, were there one.
  std::signal(SIGSEGV, SIG_DFL);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(EndWithTheExceptionCode);
}

bool EndedByAccessViolation(int status) {
  return static_cast<DWORD>(status) == static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION);
}

}  // namespace ambrel::test
