/*
 * Turns command records into single text lines and back, and writes exchanges in that form.
 * JoinCommandLine quotes only the lines that a split at blanks would lose or break, and
 * SplitCommandLine undoes this.
 */
#include "tools/Transcript.h"

#include "tools/Text.h"
#include "platform/TextConversion.h"

namespace ambrel::tools {

using hostkit::Exchange;

namespace {

bool NeedsQuotes(std::u16string_view line) {
  // Written bare, an empty line would vanish between the separating blanks.
  if (line.empty()) return true;
  for (const char16_t c : line) {
    if (c == u' ' || c == u'\t' || c == u'"' || c == u'\\') return true;
  }
  return false;
}

std::string Quoted(std::u16string_view line) {
  std::string out = "\"";
  // Going byte by byte is sound: the bytes of a multi-byte UTF-8 character are 0x80 or above and
  // match neither sign.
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
    // An empty first line has already put two quotes into `out`, so the separator is not missed
    // after it.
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
    std::string token;
    // A quote opens a quoted line only as the first character of a token; further on in a bare
    // token it is ordinary text.
    if (text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        const char c = text[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // The character after a backslash is taken as it is, so \" does not close the line.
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

void TranscriptWriter::Comment(std::string_view text) { out_ << "# " << text << '\n'; }

void TranscriptWriter::Verbatim(std::string_view text) { out_ << text << '\n'; }

void TranscriptWriter::Write(const Exchange& exchange) {
  out_ << "> " << JoinCommandLine(exchange.command) << '\n';
  WriteAnswer(exchange);
}

void TranscriptWriter::WriteAnswer(const Exchange& exchange) {
  if (exchange.raised) out_ << "! " << ToUtf8(*exchange.raised) << '\n';
  out_ << "= " << exchange.lineCount << '\n';
  for (const std::u16string& line : exchange.lines) out_ << "< " << ToUtf8(line) << '\n';
  if (exchange.lines.size() < 2 && !exchange.Succeeded() && !exchange.reasonLine.empty())
    out_ << "# line 2, past the count: " << ToUtf8(exchange.reasonLine) << '\n';
  // Flushed after each answer, so that a later crash of the process does not take this exchange
  // along in the stream's buffer.
  out_.flush();
}

}  // namespace ambrel::tools
