/*
 * Turns messages into tab-separated lines and back. EncodeMessage escapes each field, so that a
 * raw tab or newline in its output can only be a separator or the end of the line. Feed gathers
 * bytes in whatever pieces they come, and Next takes one finished line off the front and has
 * Decode split and unescape it.
 */
#include "conform/WorkerChannel.h"

namespace ambrel::conform {
namespace {

// In the order of MessageKind, whose value is the index here; Unknown has no word and must not be
// encoded.
const char* const kKindWords[] = {"step", "call", "returned", "fault", "result", "crash", "end"};

MessageKind KindOf(const std::string& word) {
  for (int k = 0; k < 7; ++k)
    if (word == kKindWords[k]) return static_cast<MessageKind>(k);
  return MessageKind::Unknown;
}

void AppendEscaped(std::string& out, const std::string& field) {
  for (char c : field) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
}

WorkerMessage Decode(const std::string& line) {
  std::vector<std::string> fields(1);
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    if (c == '\t') {
      fields.emplace_back();
    } else if (c == '\\' && k + 1 < line.size()) {
      // A backslash takes the next character with it: backslash and t become a tab inside the
      // field, where a raw tab would start a new one.
      const char e = line[++k];
      fields.back().push_back(e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e);
    } else {
      fields.back().push_back(c);
    }
  }
  WorkerMessage message;
  message.kind = KindOf(fields.front());
  message.fields.assign(fields.begin() + 1, fields.end());
  return message;
}

}  // namespace

const std::string& WorkerMessage::Field(std::size_t k) const {
  static const std::string none;
  return k < fields.size() ? fields[k] : none;
}

std::string EncodeMessage(MessageKind kind, const std::vector<std::string>& fields) {
  std::string line = kKindWords[static_cast<int>(kind)];
  for (const std::string& field : fields) {
    line.push_back('\t');
    AppendEscaped(line, field);
  }
  line.push_back('\n');
  return line;
}

void MessageReader::Feed(const char* bytes, std::size_t count) { pending_.append(bytes, count); }

bool MessageReader::Next(WorkerMessage& message) {
  // A line without its newline stays in pending_ for a later Feed. One Feed may bring several
  // lines, so call Next until it returns false.
  const std::size_t end = pending_.find('\n');
  if (end == std::string::npos) return false;
  message = Decode(pending_.substr(0, end));
  pending_.erase(0, end + 1);
  return true;
}

}  // namespace ambrel::conform
