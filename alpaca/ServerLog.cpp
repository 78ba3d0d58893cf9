/*
 * Appends time-stamped lines to a log file and keeps the newest ones in memory. Opening the file
 * also takes its present size, and each write adds to that count, so the limit is checked without
 * asking the file system again. A write that would pass the limit first moves the files on by one
 * number and then goes to the fresh file. Writers and readers of the recent lines take the same
 * lock.
 */
#include "alpaca/ServerLog.h"

#include "hostkit/CalendarTime.h"
#include "platform/Clock.h"
#include "platform/Environment.h"

#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace ambrel::alpaca {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "ambrel-alpaca.log";

// One line of text: line breaks inside it would start lines of their own.
std::string OneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  return line;
}

}  // namespace

std::string ServerLog::DefaultPath() {
  // A variable that is set but empty counts as unset, and the search goes on.
  if (auto local = platform::EnvironmentVariable("LOCALAPPDATA"); local && !local->empty())
    return (fs::u8path(*local) / "Ambrel" / kFileName).u8string();
  if (auto state = platform::EnvironmentVariable("XDG_STATE_HOME"); state && !state->empty())
    return (fs::u8path(*state) / "ambrel" / kFileName).u8string();
  if (auto home = platform::EnvironmentVariable("HOME"); home && !home->empty())
    return (fs::u8path(*home) / ".local" / "state" / "ambrel" / kFileName).u8string();
  return {};
}

ServerLog::ServerLog(Settings settings) : settings_(std::move(settings)) {
  const fs::path path = fs::u8path(settings_.path);
  std::error_code error;
  // The error is not looked at here: if the folder is still missing, the open below fails and
  // throws.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), error);
  file_.open(path, std::ios::app | std::ios::binary);
  if (!file_) throw std::runtime_error("--log: " + settings_.path + " cannot be written");
  // What earlier runs left in the file counts toward the limit.
  const auto size = fs::file_size(path, error);
  size_ = error ? 0 : static_cast<std::size_t>(size);
}

void ServerLog::Write(LogLevel level, const std::string& text) {
  if (level == LogLevel::Debug && !Debugging()) return;
  const std::string line = hostkit::IsoText(platform::UtcNow()) + (level == LogLevel::Debug ? "Z debug " : "Z ") +
                           OneLine(text);
  std::lock_guard<platform::Mutex> lock(mutex_);
  // The 1 is the line break. With a limit of 100 and 90 bytes in the file, a line of 9 still fits
  // and one of 10 rotates. An empty file is not rotated, so a line longer than the limit is still
  // written.
  if (size_ > 0 && size_ + line.size() + 1 > settings_.maxBytes) Rotate();
  file_ << line << '\n';
  file_.flush();
  size_ += line.size() + 1;
  recent_.push_back(line);
  while (recent_.size() > settings_.recentLines) recent_.pop_front();
}

// Needs mutex_ held by the caller. It works from the oldest file to the newest, so each name is
// vacated before the next file takes it. The file is closed first because Windows does not rename
// a file the stream holds open.
void ServerLog::Rotate() {
  file_.close();
  const fs::path path = fs::u8path(settings_.path);
  const fs::path first = fs::u8path(settings_.path + ".1");
  const fs::path second = fs::u8path(settings_.path + ".2");
  std::error_code error;
  fs::remove(second, error);
  fs::rename(first, second, error);
  fs::rename(path, first, error);
  file_.open(path, std::ios::trunc | std::ios::binary);
  size_ = 0;
}

std::vector<std::string> ServerLog::Recent() const {
  std::lock_guard<platform::Mutex> lock(mutex_);
  return {recent_.begin(), recent_.end()};
}

}  // namespace ambrel::alpaca
