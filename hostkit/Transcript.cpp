/*
 * Turns command records and answers into transcript text and parses such text back.
 * JoinCommandLine and SplitCommandLine mirror each other through one quoting rule, and LineTime
 * strips the bracketed time that Stamp puts in front. The writer's methods build on these: Write
 * and Until put down a command line and then share WriteAnswer, while Poll goes through Comment.
 */
#include "hostkit/Transcript.h"

#include "platform/TextConversion.h"

namespace ambrel::hostkit {

namespace {

bool NeedsQuotes(std::u16string_view line) {
  if (line.empty()) return true;
  for (const char16_t c : line) {
    if (c == u' ' || c == u'\t' || c == u'"' || c == u'\\') return true;
  }
  return false;
}

std::string Quoted(std::u16string_view line) {
  std::string out = "\"";
  // Escaping byte by byte is sound in UTF-8: the bytes of a multi-byte character are all 0x80 or
  // above, so none can pass for a quote or a backslash.
  for (const char c : ToUtf8(line)) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string JoinCommandLine(const std::vector<std::u16string>& lines) {
  std::string out;
  for (const std::u16string& line : lines) {
    // An empty first line has already become a pair of quotes, so an empty `out` here means no
    // line has been written yet.
    if (!out.empty()) out += ' ';
    out += NeedsQuotes(line) ? Quoted(line) : ToUtf8(line);
  }
  return out;
}

std::optional<std::vector<std::u16string>> SplitCommandLine(std::string_view text,
                                                            std::string& error) {
  std::vector<std::u16string> lines;
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) break;
    // A quoted pair with nothing inside still yields a token, which is how an empty record line
    // survives the round trip.
    std::string token;
    if (text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        const char c = text[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // Backslash escapes count only inside quotes; a bare token keeps its backslashes as they
        // are.
        if (c == '\\' && i < text.size()) {
          token += text[i++];
        } else {
          token += c;
        }
      }
      if (!closed) {
        error = "a quoted line has no closing double quote";
        return std::nullopt;
      }
    } else {
      while (i < text.size() && text[i] != ' ' && text[i] != '\t') token += text[i++];
    }
    lines.push_back(FromUtf8(token));
  }
  return lines;
}

std::optional<int64_t> LineTime(std::string_view& line) {
  if (line.size() < 3 || line[0] != '[') return std::nullopt;
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos || close == 1) return std::nullopt;
  int64_t value = 0;
  for (std::size_t i = 1; i < close; ++i) {
    // At most 15 digits are taken, so `value` cannot overflow. `line` is still untouched on every
    // failing return.
    if (line[i] < '0' || line[i] > '9' || i > 15) return std::nullopt;
    value = value * 10 + (line[i] - '0');
  }
  line.remove_prefix(close + 1);
  if (!line.empty() && line[0] == ' ') line.remove_prefix(1);
  return value;
}

std::string TranscriptWriter::Stamp(Clock::time_point at) const {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at - start_).count();
  // A time before the start is written as 0, because LineTime accepts digits only and would refuse
  // a minus sign.
  return "[" + std::to_string(ms < 0 ? 0 : ms) + "] ";
}

void TranscriptWriter::Comment(std::string_view text) { out_ << "# " << text << '\n'; }

void TranscriptWriter::Verbatim(std::string_view text) { out_ << Stamp() << text << '\n'; }

void TranscriptWriter::Write(const Exchange& exchange) {
  out_ << Stamp() << "> " << JoinCommandLine(exchange.command) << '\n';
  WriteAnswer(exchange);
}

void TranscriptWriter::WriteAnswer(const Exchange& exchange) {
  // One stamp serves the whole answer, so its lines carry the same time however long the writing
  // takes.
  const std::string stamp = Stamp();
  if (exchange.raised) out_ << stamp << "! " << ToUtf8(*exchange.raised) << '\n';
  out_ << stamp << "= " << exchange.lineCount << '\n';
  for (const std::u16string& line : exchange.lines) out_ << stamp << "< " << ToUtf8(line) << '\n';
  if (exchange.lines.size() < 2 && !exchange.Succeeded() && !exchange.reasonLine.empty())
    out_ << "# line 2, past the count: " << ToUtf8(exchange.reasonLine) << '\n';
  out_.flush();
}

void TranscriptWriter::Poll(const Exchange& exchange) {
  std::string text = Stamp() + JoinCommandLine(exchange.command) + ":";
  if (exchange.raised) text += " ! " + ToUtf8(*exchange.raised);
  for (const std::u16string& line : exchange.lines) text += " | " + ToUtf8(line);
  Comment(text);
}

void TranscriptWriter::Until(std::u16string_view text, const Exchange& exchange, Clock::time_point firstPoll,
                             int polls) {
  const std::u16string untilText(text);
  // Stamped with the first poll's time, which can be earlier than the stamps of lines already
  // written. The awaited text goes through JoinCommandLine so that one with blanks stays a single
  // token.
  out_ << Stamp(firstPoll) << "@until " << JoinCommandLine({untilText}) << ' '
       << JoinCommandLine(exchange.command) << '\n';
  WriteAnswer(exchange);
  Comment(std::to_string(polls) + (polls == 1 ? " poll" : " polls"));
}

}  // namespace ambrel::hostkit
