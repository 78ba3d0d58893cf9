// What a worker of the checker tells its supervisor, by kind, on the host
// kit's channel (hostkit/WorkerChannel.h): the step it enters, each call
// into the plug-in as it begins and as it returns (with the faults the call
// showed for the checks over every call), each check result, a crash on any
// of its threads (written by the kit's crash guard), and the end of its
// work. Sent from the worker's main thread, read on the supervisor's.
#pragma once

#include "hostkit/WorkerChannel.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ambrel::conform {

// The kinds, as the words "step", "call", "returned", "fault", "result",
// "crash" and "end" that begin each line.
enum class MessageKind { Step, Call, Returned, Fault, Result, Crash, End, Unknown };

// One message read: its kind and the fields after the kind word.
struct WorkerMessage {
  MessageKind kind = MessageKind::Unknown;
  std::vector<std::string> fields;
  // Field k after the kind word, or "" when the message has fewer.
  const std::string& Field(std::size_t k) const;
};

WorkerMessage ReadMessage(const hostkit::ChannelMessage& message);
// The message of `kind` with `fields` after its word.
std::vector<std::string> MessageFields(MessageKind kind, const std::vector<std::string>& fields = {});
// Sends it; a supervisor that is gone is not told.
void SendMessage(hostkit::ChannelWriter& out, MessageKind kind, const std::vector<std::string>& fields = {});

}  // namespace ambrel::conform
