#include "HostProcess.h"

#include <csignal>
#include <cstdlib>

#include <sys/wait.h>

namespace ambrel::test {

void SetProcessVariable(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

void LetCrashesEndTheProcess() { std::signal(SIGSEGV, SIG_DFL); }

bool EndedByAccessViolation(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV; }

}  // namespace ambrel::test
