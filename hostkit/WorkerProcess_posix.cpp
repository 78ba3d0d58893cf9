// Worker processes on POSIX: fork and execve, pipes for the channel and the
// orders; in the child nothing but 0, 1, 2, the channel (descriptor 3) and,
// until execve, the pipe that reports a failed execve stays open. The child
// is reaped by Ended, WaitEnded or Stop.
#include "hostkit/WorkerProcess.h"

#include "hostkit/WorkerChannel.h"
#include "platform/TextConversion.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ambrel::hostkit {
namespace {

constexpr int kChannelInChild = 3;
constexpr int kExecReportInChild = 4;

// A file descriptor closed when it goes.
class Descriptor {
public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(int fd) {
    Close();
    fd_ = fd;
    return *this;
  }
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  bool Valid() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};

std::string SystemError(const char* what, int error) {
  return std::string(what) + " failed: " + std::strerror(error);
}

bool Pipe(Descriptor& read, Descriptor& write) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  read = ends[0];
  write = ends[1];
  return true;
}

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The supervisor's environment with `changes` put in.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) entries.emplace_back(*entry);
  for (const std::string& change : changes) {
    bool replaced = false;
    for (std::string& entry : entries)
      if (NameOf(entry) == NameOf(change)) {
        entry = change;
        replaced = true;
      }
    if (!replaced) entries.push_back(change);
  }
  return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(&text[0]);
  pointers.push_back(nullptr);
  return pointers;
}

// The child between fork and execve: async-signal-safe calls only.
[[noreturn]] void BecomeWorker(const char* path, char* const* argv, char* const* envp, int input,
                               int channel, int execReport) {
  // Moved out of the way of 0 to 4 first, so that no dup2 below overwrites
  // a descriptor still to be moved.
  input = fcntl(input, F_DUPFD_CLOEXEC, 10);
  channel = fcntl(channel, F_DUPFD_CLOEXEC, 10);
  execReport = fcntl(execReport, F_DUPFD_CLOEXEC, 10);
  if (input < 0 || channel < 0 || execReport < 0) _exit(127);
  dup2(input, STDIN_FILENO);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  dup2(channel, kChannelInChild);
  dup3(execReport, kExecReportInChild, O_CLOEXEC);
  closefrom(kExecReportInChild + 1);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execve(path, argv, envp);
  const int error = errno;
  (void)!write(kExecReportInChild, &error, sizeof error);
  _exit(127);
}

WorkerEnd EndOf(int status) {
  WorkerEnd end;
  if (WIFSIGNALED(status)) {
    end.signal = true;
    end.code = static_cast<uint32_t>(WTERMSIG(status));
  } else if (WIFEXITED(status)) {
    end.code = static_cast<uint32_t>(WEXITSTATUS(status));
  }
  return end;
}

}  // namespace

std::string WorkerEnd::Describe() const {
  if (!signal) return "exit status " + std::to_string(code);
  const char* abbreviation = sigabbrev_np(static_cast<int>(code));
  return "signal " + std::to_string(code) +
         (abbreviation ? std::string(" (SIG") + abbreviation + ")" : std::string());
}

bool WorkerEnd::Crashed() const {
  if (!signal) return false;
  for (int crash : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP})
    if (static_cast<int>(code) == crash) return true;
  return false;
}

struct WorkerProcess::Native {
  pid_t pid = 0;
  Descriptor channel;  // the supervisor's read end, not blocking
  Descriptor orders;   // the supervisor's write end of the worker's input
  Descriptor ended;    // a pidfd of the worker, readable once it has ended (or none)
  bool reaped = false;
  WorkerEnd end;

  void Reaped(int status) {
    reaped = true;
    end = EndOf(status);
    ended.Close();
  }
};

WorkerProcess::WorkerProcess() : native_(std::make_unique<Native>()) {}

WorkerProcess::~WorkerProcess() { Stop(); }

bool WorkerProcess::Start(const std::u16string& program, const std::vector<std::string>& arguments,
                          std::string& error, bool ordersPipe,
                          const std::vector<std::string>& environment) {
  if (native_->pid != 0) {
    error = "the worker was started already";
    return false;
  }
  Descriptor channelRead, channelWrite, input, ordersWrite, reportRead, reportWrite;
  if (!Pipe(channelRead, channelWrite) || !Pipe(reportRead, reportWrite) ||
      (ordersPipe && !Pipe(input, ordersWrite))) {
    error = SystemError("pipe2", errno);
    return false;
  }
  if (!ordersPipe) input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (!input.Valid()) {
    error = SystemError("open /dev/null", errno);
    return false;
  }
  const std::string path = ToUtf8(program);
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  argv.insert(argv.end(), {"--worker-channel", std::to_string(kChannelInChild), "--worker-parent",
                           std::to_string(getpid())});
  std::vector<std::string> envp = EnvironmentWith(environment);
  const std::vector<char*> argvPointers = Pointers(argv), envpPointers = Pointers(envp);

  const pid_t pid = fork();
  if (pid < 0) {
    error = SystemError("fork", errno);
    return false;
  }
  if (pid == 0)
    BecomeWorker(path.c_str(), argvPointers.data(), envpPointers.data(), input.Get(),
                 channelWrite.Get(), reportWrite.Get());

  // Only the worker holds the channel's write end now: it closes when the
  // worker ends.
  channelWrite.Close();
  input.Close();
  reportWrite.Close();
  int execError = 0;
  ssize_t got;
  do got = read(reportRead.Get(), &execError, sizeof execError);
  while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    error = SystemError(("execve " + path).c_str(), execError);
    return false;
  }
  fcntl(channelRead.Get(), F_SETFL, fcntl(channelRead.Get(), F_GETFL) | O_NONBLOCK);
  native_->pid = pid;
  native_->channel = channelRead.Release();
  native_->orders = ordersWrite.Release();
#ifdef SYS_pidfd_open
  native_->ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#endif
  return true;
}

WorkerProcess::Read WorkerProcess::ReadChannel(std::string& into) {
  if (!native_->channel.Valid()) return Read::Closed;
  char buffer[4096];
  const ssize_t got = read(native_->channel.Get(), buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
    return Read::Data;
  }
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Read::Nothing;
  native_->channel.Close();
  return Read::Closed;
}

WorkerProcess::Read WorkerProcess::WaitChannel(std::string& into, uint32_t ms) {
  if (!native_->channel.Valid()) return Read::Closed;
  pollfd wait{native_->channel.Get(), POLLIN, 0};
  int ready;
  do ready = poll(&wait, 1, static_cast<int>(ms));
  while (ready < 0 && errno == EINTR);
  return ready > 0 ? ReadChannel(into) : Read::Nothing;
}

bool WorkerProcess::SendOrders(const std::string& bytes) {
  if (!native_->orders.Valid()) return false;
  return WriteWhole(static_cast<std::uintptr_t>(native_->orders.Get()), bytes);
}

void WorkerProcess::CloseOrders() { native_->orders.Close(); }

bool WorkerProcess::Ended(WorkerEnd& end) {
  if (native_->pid != 0 && !native_->reaped) {
    int status = 0;
    pid_t got;
    do got = waitpid(native_->pid, &status, WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == 0) return false;
    if (got == native_->pid) native_->Reaped(status);
    else native_->reaped = true;  // someone else reaped it
  }
  end = native_->end;
  return true;
}

bool WorkerProcess::WaitEnded(uint32_t ms, WorkerEnd& end) {
  if (Ended(end)) return true;
  if (native_->ended.Valid()) {
    pollfd wait{native_->ended.Get(), POLLIN, 0};
    while (poll(&wait, 1, static_cast<int>(ms)) < 0 && errno == EINTR) {
    }
    return Ended(end);
  }
  for (uint32_t waited = 0; waited < ms; ++waited) {
    const timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
    if (Ended(end)) return true;
  }
  return Ended(end);
}

void WorkerProcess::Stop() {
  if (native_->pid == 0 || native_->reaped) return;
  kill(native_->pid, SIGKILL);
  int status = 0;
  pid_t got;
  do got = waitpid(native_->pid, &status, 0);
  while (got < 0 && errno == EINTR);
  if (got == native_->pid) native_->Reaped(status);
  else native_->reaped = true;
}

uint32_t WorkerProcess::ProcessId() const { return static_cast<uint32_t>(native_->pid); }

std::u16string OwnProgramPath() {
  char path[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return FromUtf8(std::string(path, n > 0 ? static_cast<std::size_t>(n) : 0));
}

}  // namespace ambrel::hostkit
