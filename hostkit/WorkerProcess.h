// A worker process of a supervisor: a program started with a pipe whose
// write end it inherits as its channel back (the options "--worker-channel
// HANDLE" and "--worker-parent PROCESS-ID" are added to its arguments), its
// standard input empty or a pipe of orders from the supervisor, its standard
// output and error on the supervisor's standard error. The supervisor reads
// the channel without blocking or for a bounded time, sends orders, asks
// whether the worker still runs, and stops it. Nothing else of the
// supervisor is inherited. Owned by one thread of the supervisor; under
// Linux, that thread must outlive the worker when the worker ends with its
// supervisor (EndWithSupervisor: the system tells the worker when the thread
// that started it ends).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ambrel::hostkit {

// How a worker ended.
struct WorkerEnd {
  // Win32: the exit code (an exception code when >= 0xC0000000); POSIX: the
  // exit status, or the signal's number when `signal`.
  uint32_t code = 0;
  bool signal = false;  // POSIX: ended by a signal
  // "exit status 3", "exception 0xC0000005", "signal 11 (SIGSEGV)".
  std::string Describe() const;
  // An exception code, or a crash signal (SEGV, BUS, ILL, FPE, ABRT, TRAP).
  bool Crashed() const;
};

class WorkerProcess {
public:
  WorkerProcess();
  // Stops a worker that still runs.
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Starts `program` with `arguments` and the worker options. With
  // `ordersPipe`, the worker's standard input is a pipe whose write end the
  // supervisor keeps (SendOrders); otherwise it is empty (NUL, /dev/null).
  // `environment`: "NAME=value" entries added to, or replacing those of, the
  // supervisor's environment, which the worker otherwise inherits. False,
  // with the system's reason in `error`, when it cannot be started; only once.
  bool Start(const std::u16string& program, const std::vector<std::string>& arguments,
             std::string& error, bool ordersPipe = false,
             const std::vector<std::string>& environment = {});

  enum class Read { Data, Nothing, Closed };
  // Appends what has arrived to `into`, never blocking; Closed once every
  // writer of the channel has closed it (the worker has ended) and
  // everything is read.
  Read ReadChannel(std::string& into);
  // The same, waiting at most `ms` for bytes to arrive.
  Read WaitChannel(std::string& into, uint32_t ms);
  // Writes all of `bytes` to the worker's standard input; false when it is
  // closed or was never a pipe.
  bool SendOrders(const std::string& bytes);
  // Closes the supervisor's end of the orders: the worker reads their end.
  void CloseOrders();
  // Whether the worker has ended, and how (never blocks). True before Start.
  bool Ended(WorkerEnd& end);
  // The same, waiting at most `ms` for its end.
  bool WaitEnded(uint32_t ms, WorkerEnd& end);
  // Ends the worker now (TerminateProcess, SIGKILL) and waits for it.
  void Stop();
  // The worker's process id; 0 before Start.
  uint32_t ProcessId() const;

  struct Native;

private:
  std::unique_ptr<Native> native_;
};

// This program's own file (POSIX: /proc/self/exe).
std::u16string OwnProgramPath();
// The arguments as one Win32 command line, each quoted where needed so that
// CommandLineToArgvW reads it back.
std::u16string CommandLineOf(const std::u16string& program, const std::vector<std::string>& arguments);

}  // namespace ambrel::hostkit
