// The channel from a worker to its supervisor: one message a line, its
// fields separated by tabs (tab, newline and backslash escaped). What a
// worker says: the step it enters, each call into the plug-in as it begins
// and as it returns (with the faults the call showed for the checks over
// every call), each check result, a crash on any of its threads, and the
// end of its work. The writer belongs to the worker's main thread (a crash
// report is written by the worker's crash guard on its own); the reader to
// the supervisor's main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ambrel::conform {

enum class MessageKind { Step, Call, Returned, Fault, Result, Crash, End, Unknown };

struct WorkerMessage {
  MessageKind kind = MessageKind::Unknown;
  std::vector<std::string> fields;
  // Field k, or "" when the message has fewer.
  const std::string& Field(std::size_t k) const;
};

// The message as one line, newline included.
std::string EncodeMessage(MessageKind kind, const std::vector<std::string>& fields);

// Cuts the bytes as they come into messages.
class MessageReader {
public:
  void Feed(const char* bytes, std::size_t count);
  // The next whole message, if one has arrived.
  bool Next(WorkerMessage& message);

private:
  std::string pending_;
};

// The worker's end: writes each message whole to the channel's handle,
// which the supervisor gave it (an inherited pipe).
class ChannelWriter {
public:
  explicit ChannelWriter(std::uintptr_t handle) : handle_(handle) {}
  void Send(MessageKind kind, const std::vector<std::string>& fields = {});
  std::uintptr_t Handle() const { return handle_; }

private:
  std::uintptr_t handle_;
};

}  // namespace ambrel::conform
