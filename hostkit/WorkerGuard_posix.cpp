// The crash guard on POSIX: one handler for the crash signals, on an
// alternate stack for the main thread (a stack overflow is reported too),
// and the parent-death signal of Linux.
#include "hostkit/WorkerGuard.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace ambrel::hostkit {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};

int channel = -1;
long mainThread = 0;
alignas(16) char alternateStack[64 * 1024];

long ThreadId() { return syscall(SYS_gettid); }

// The texts of the report, written into a stack buffer: nothing here may
// allocate or lock.
char* Copy(char* out, const char* text) {
  while (*text) *out++ = *text++;
  return out;
}

char* Decimal(char* out, unsigned value) {
  char digits[12];
  int n = 0;
  do digits[n++] = static_cast<char>('0' + value % 10);
  while ((value /= 10) != 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

char* Hex(char* out, uintptr_t value) {
  static const char digits[] = "0123456789ABCDEF";
  *out++ = '0';
  *out++ = 'x';
  for (int shift = static_cast<int>(sizeof value * 8) - 4; shift >= 0; shift -= 4)
    *out++ = digits[(value >> shift) & 0xF];
  return out;
}

void ReportCrash(int signal, siginfo_t* info, void*) {
  const bool fault = signal != SIGABRT && info != nullptr;
  char line[96];
  char* end = Copy(line, "crash\tsignal ");
  end = Decimal(end, static_cast<unsigned>(signal));
  *end++ = '\t';
  end = Hex(end, fault ? reinterpret_cast<uintptr_t>(info->si_addr) : 0);
  end = Copy(end, ThreadId() == mainThread ? "\tmain\n" : "\tother\n");
  if (channel >= 0) (void)!write(channel, line, static_cast<std::size_t>(end - line));
  // The default action, so that the supervisor sees the signal: raised now,
  // delivered as this handler returns (a fault that comes again on the
  // same instruction ends the process the same way).
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  raise(signal);
}

void InstallHandlers() {
  struct sigaction action {};
  action.sa_sigaction = ReportCrash;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kCrashSignals) sigaction(signal, &action, nullptr);
}

}  // namespace

void InstallCrashGuard(std::uintptr_t channelHandle) {
  channel = static_cast<int>(channelHandle);
  mainThread = ThreadId();
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  stack_t stack{};
  stack.ss_sp = alternateStack;
  stack.ss_size = sizeof alternateStack;
  sigaltstack(&stack, nullptr);
  InstallHandlers();
}

void RenewCrashGuard() {
  if (channel >= 0) InstallHandlers();
}

void HoldConsoleStops() {
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGHUP, SIG_IGN);
}

void EndWithSupervisor(uint32_t supervisor) {
#ifdef __linux__
  prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
  // Gone already, before the signal was asked for: this worker has a new
  // parent.
  if (getppid() != static_cast<pid_t>(supervisor)) _exit(1);
}

}  // namespace ambrel::hostkit
