/*
 * Encodes messages as single lines and cuts a byte stream back into them. ChannelWriter sends what
 * EncodeMessage builds; on the other end MessageReader gathers bytes through Feed, and Next hands
 * them to Decode line by line.
 */
#include "hostkit/WorkerChannel.h"

namespace ambrel::hostkit {
namespace {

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

ChannelMessage Decode(const std::string& line) {
  ChannelMessage message;
  message.fields.emplace_back();
  for (std::size_t k = 0; k < line.size(); ++k) {
    const char c = line[k];
    if (c == '\t') {
      message.fields.emplace_back();
    } else if (c == '\\' && k + 1 < line.size()) {
      const char e = line[++k];
      // An unknown escape gives the character itself, which also covers the doubled backslash.
      message.fields.back().push_back(e == 't' ? '\t' : e == 'n' ? '\n' : e == 'r' ? '\r' : e);
    } else {
      message.fields.back().push_back(c);
    }
  }
  return message;
}

}  // namespace

const std::string& ChannelMessage::Kind() const { return Field(0); }

const std::string& ChannelMessage::Field(std::size_t k) const {
  static const std::string none;
  return k < fields.size() ? fields[k] : none;
}

std::string EncodeMessage(const std::vector<std::string>& fields) {
  std::string line;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (k > 0) line.push_back('\t');
    AppendEscaped(line, fields[k]);
  }
  // Newlines within fields are escaped by now, so this raw one can only mean the end of the
  // message.
  line.push_back('\n');
  return line;
}

void MessageReader::Feed(const char* bytes, std::size_t count) { pending_.append(bytes, count); }

bool MessageReader::Next(ChannelMessage& message) {
  const std::size_t end = pending_.find('\n');
  // An unfinished line stays in `pending_` for later bytes to complete. One Feed may bring several
  // messages, so call until false.
  if (end == std::string::npos) return false;
  message = Decode(pending_.substr(0, end));
  pending_.erase(0, end + 1);
  return true;
}

bool ChannelWriter::Send(const std::vector<std::string>& fields) {
  return WriteWhole(handle_, EncodeMessage(fields));
}

}  // namespace ambrel::hostkit
