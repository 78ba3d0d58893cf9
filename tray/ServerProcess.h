// The Alpaca server as the tray launcher's child process: started without a
// console window (CREATE_NO_WINDOW) with the write end of its standard input
// held here and its output (stdout and stderr) read by a thread of its own
// into a ServerOutput. Stop closes that input, which the server takes as a
// console close (--stop-on-input-end), and ends the process when it has not
// stopped within a bound.
// Threads: made, started, stopped and destroyed on the launcher's window
// thread; the reader runs on its own thread and calls `ended` there once
// the output has ended and the process has exited; Address, LastLine and
// ExitStatus may be called from any thread.
#pragma once

#include "hostkit/JoinableThread.h"
#include "platform/Mutex.h"
#include "tray/ServerOutput.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ambrel::tray {

class ServerProcess {
public:
  // `commandLine`: the whole command line, the program first (UTF-8).
  ServerProcess(std::string commandLine, std::function<void()> ended);
  ~ServerProcess();  // Stop(kStopBoundMs) when still running
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the server; false with the system's reason in LastLine when it cannot.
  bool Start();
  // Closes the server's input and waits for its end at most `boundMs`; past
  // it the process is ended. The exit status, or none when it had to be
  // ended (or never ran).
  std::optional<unsigned long> Stop(uint32_t boundMs);

  std::optional<std::string> Address() const;
  std::string LastLine() const;
  // The exit status once the process has ended.
  std::optional<unsigned long> ExitStatus() const;

  // The server's own stop takes at most 4 s; the launcher waits a little more.
  static constexpr uint32_t kStopBoundMs = 8000;

private:
  void Read();

  std::string commandLine_;
  std::function<void()> ended_;
  void* process_ = nullptr;  // HANDLE
  void* input_ = nullptr;    // HANDLE: the write end of the server's input
  void* output_ = nullptr;   // HANDLE: the read end of its output
  mutable platform::Mutex mutex_;
  ServerOutput output_text_;
  std::optional<std::string> failure_;
  std::atomic<bool> exited_{false};
  std::unique_ptr<hostkit::JoinableThread> reader_;
};

}  // namespace ambrel::tray
