// The server's log: one file of UTF-8 lines, each with its UTC time, kept to
// a few MB (past `maxBytes` the file becomes FILE.1, FILE.1 becomes FILE.2,
// and a new FILE begins), and the last lines in memory for the setup page.
// Two levels: Info for what tells the story of a night (start and stop,
// connections, every PUT and its outcome, every error answer, the plug-in's
// failures), Debug for the GET polls too.
//
// Threads: any thread at once (HTTP threads, the owner thread, the main
// thread); one lock guards the file and the recent lines.
#pragma once

#include "platform/Mutex.h"

#include <cstddef>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

namespace ambrel::alpaca {

enum class LogLevel { Info, Debug };

class ServerLog {
public:
  struct Settings {
    std::string path;
    LogLevel level = LogLevel::Info;
    std::size_t maxBytes = std::size_t{4} << 20;
    std::size_t recentLines = 40;
  };

  // Opens the file to append (its folder made when missing); throws
  // std::runtime_error when it cannot.
  explicit ServerLog(Settings settings);
  ServerLog(const ServerLog&) = delete;
  ServerLog& operator=(const ServerLog&) = delete;

  // The default file: ambrel-alpaca.log in the user's local application
  // data folder (%LOCALAPPDATA%\Ambrel), natively $XDG_STATE_HOME/ambrel or
  // ~/.local/state/ambrel. Empty when none of these is known.
  static std::string DefaultPath();

  const std::string& Path() const { return settings_.path; }
  bool Debugging() const { return settings_.level == LogLevel::Debug; }

  void Info(const std::string& text) { Write(LogLevel::Info, text); }
  void Debug(const std::string& text) { Write(LogLevel::Debug, text); }
  void Write(LogLevel level, const std::string& text);

  // The last lines written, the oldest first.
  std::vector<std::string> Recent() const;

private:
  void Rotate();

  const Settings settings_;
  mutable platform::Mutex mutex_;  // guards file_, size_, recent_
  std::ofstream file_;
  std::size_t size_ = 0;
  std::deque<std::string> recent_;
};

}  // namespace ambrel::alpaca
