#include "conform/WorkerMessage.h"

namespace ambrel::conform {
namespace {

const char* const kKindWords[] = {"step", "call", "returned", "fault", "result", "crash", "end"};

MessageKind KindOf(const std::string& word) {
  for (int k = 0; k < 7; ++k)
    if (word == kKindWords[k]) return static_cast<MessageKind>(k);
  return MessageKind::Unknown;
}

}  // namespace

const std::string& WorkerMessage::Field(std::size_t k) const {
  static const std::string none;
  return k < fields.size() ? fields[k] : none;
}

WorkerMessage ReadMessage(const hostkit::ChannelMessage& message) {
  WorkerMessage read;
  read.kind = KindOf(message.Kind());
  if (message.fields.size() > 1) read.fields.assign(message.fields.begin() + 1, message.fields.end());
  return read;
}

std::vector<std::string> MessageFields(MessageKind kind, const std::vector<std::string>& fields) {
  std::vector<std::string> all = {kind == MessageKind::Unknown ? "" : kKindWords[static_cast<int>(kind)]};
  all.insert(all.end(), fields.begin(), fields.end());
  return all;
}

void SendMessage(hostkit::ChannelWriter& out, MessageKind kind, const std::vector<std::string>& fields) {
  out.Send(MessageFields(kind, fields));
}

}  // namespace ambrel::conform
