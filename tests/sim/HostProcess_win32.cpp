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

void LetCrashesEndTheProcess() {
  // The runtime's top-level filter hands an access violation to a SIGSEGV
  // handler when there is one.
  std::signal(SIGSEGV, SIG_DFL);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

bool EndedByAccessViolation(int status) {
  return static_cast<DWORD>(status) == static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION);
}

}  // namespace ambrel::test
