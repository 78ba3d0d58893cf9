// The channel between a supervisor and its worker process: one message a
// line, its fields separated by tabs (tab, newline, CR and backslash
// escaped), the first field naming the message's kind. The supervisor reads
// the worker's messages through its WorkerProcess and a MessageReader, and
// sends orders to the worker's standard input; the worker writes its
// messages with a ChannelWriter to the handle it was given and reads its
// orders with ReadStandardInput. A MessageReader or a ChannelWriter belongs
// to one thread at a time (a crash report is written by the crash guard on
// its own, WorkerGuard.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ambrel::hostkit {

// One message: its fields, field 0 the kind word.
struct ChannelMessage {
  std::vector<std::string> fields;
  // Field 0, or "" for a message without fields.
  const std::string& Kind() const;
  // Field k (0 = the kind), or "" when the message has fewer.
  const std::string& Field(std::size_t k) const;
};

// The message as one line, newline included.
std::string EncodeMessage(const std::vector<std::string>& fields);

// Cuts the bytes as they come into messages.
class MessageReader {
public:
  void Feed(const char* bytes, std::size_t count);
  // The next whole message, if one has arrived.
  bool Next(ChannelMessage& message);

private:
  std::string pending_;
};

// Writes each message whole to a pipe handle (a Win32 HANDLE or a POSIX
// file descriptor, as an integer), as the worker was given it.
class ChannelWriter {
public:
  explicit ChannelWriter(std::uintptr_t handle) : handle_(handle) {}
  // False when the other end is gone (nobody is left to tell).
  bool Send(const std::vector<std::string>& fields);
  std::uintptr_t Handle() const { return handle_; }

private:
  std::uintptr_t handle_;
};

// Writes all of `bytes` to the pipe `handle`; false when its reader has
// closed it. A closed pipe never raises SIGPIPE here.
bool WriteWhole(std::uintptr_t handle, const std::string& bytes);

// The worker's end of its orders: blocks until bytes arrive on the process's
// standard input and appends them to `into`; false at its end (the
// supervisor closed it, or ended).
bool ReadStandardInput(std::string& into);

}  // namespace ambrel::hostkit
