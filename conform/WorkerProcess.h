// A worker process of the supervisor: the checker's own program started
// again in its worker mode, with a pipe whose write end it inherits as its
// channel back (the options "--worker-channel HANDLE" and "--worker-parent
// PROCESS-ID" are added to its arguments), its standard input empty and its output on the supervisor's
// standard error. The supervisor reads the channel without blocking, asks
// whether the worker still runs, and stops it. Owned by the supervisor's
// main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ambrel::conform {

class WorkerProcess {
public:
  WorkerProcess() = default;
  ~WorkerProcess();
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;

  // Starts `program` with `arguments`; false (and the system's reason in
  // `error`) when it cannot be started.
  bool Start(const std::u16string& program, const std::vector<std::string>& arguments,
             std::string& error);

  enum class Read { Data, Nothing, Closed };
  // Appends what has arrived to `into`; Closed once the worker's end of
  // the channel is closed (the worker has ended) and everything is read.
  Read ReadChannel(std::string& into);
  // Whether the worker has ended, with its exit status.
  bool Ended(uint32_t& exitCode);
  // Ends the worker now and waits for it.
  void Stop();

private:
  void* process_ = nullptr;
  void* channel_ = nullptr;  // the supervisor's read end
};

// The checker's own program file.
std::u16string OwnProgramPath();
// The arguments as one command line of this system (quoted where needed).
std::u16string CommandLineOf(const std::u16string& program, const std::vector<std::string>& arguments);

}  // namespace ambrel::conform
