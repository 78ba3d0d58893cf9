// The protocol transcript: every command record and every answer, line by
// line, in a form that script mode reads back (a recorded transcript is a
// script whose expected answers are given).
//
//   > InitExposure CCD#=1 ClockMode=1 Exposure=1000 ...   the command record:
//                                                         its lines, blank-separated
//   ! DLL Error : Keyword "X2" ...                        a failure raised instead
//   = 1                                                   the answer's line count
//   < SUCCES                                              answer lines 1 .. count
//   # text                                                a comment; one also
//                                                         shows the reason line
//                                                         of a failed answer
//                                                         that its count leaves out
//
// A record line that is empty or holds a blank, a tab, a double quote or a
// backslash is written in double quotes, with \" and \\ inside. Every line
// but comments begins with the time since the writer's start in
// milliseconds, in brackets ("[1520] > CCDStatus CCD#=1"): script mode waits
// for those times when it replays. A polling loop is written as the "@until"
// step that replays it, with its final answer; the polls before are
// comments. Every host program that keeps a transcript (the capture tool,
// the Alpaca server) writes it through this writer, and the capture tool's
// script mode reads it back. Writers belong to one thread.
#pragma once

#include "hostkit/Exchange.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::hostkit {

// The record's lines as one transcript line (without the "> ").
std::string JoinCommandLine(const std::vector<std::u16string>& lines);

// The record's lines of one transcript line; nothing, with `error` set, for
// an unterminated quote.
std::optional<std::vector<std::u16string>> SplitCommandLine(std::string_view text,
                                                            std::string& error);

// The time of a transcript line ("[1520] ..."), and the rest of the line
// after it; nothing when the line has no time.
std::optional<int64_t> LineTime(std::string_view& line);

class TranscriptWriter {
public:
  using Clock = std::chrono::steady_clock;

  explicit TranscriptWriter(std::ostream& out, Clock::time_point start = Clock::now())
      : out_(out), start_(start) {}

  void Comment(std::string_view text);
  // A line as it stands, such as a directive of a script.
  void Verbatim(std::string_view text);
  // The command line, then what came back.
  void Write(const Exchange& exchange);
  // Only what came back: the raised message, the count and the lines.
  void WriteAnswer(const Exchange& exchange);
  // One poll of a loop, as a comment: its command and answer lines.
  void Poll(const Exchange& exchange);
  // The loop that polled `exchange`'s command until an answer line read
  // `text`, started at `firstPoll`: the "@until" step and the final answer.
  void Until(std::u16string_view text, const Exchange& exchange, Clock::time_point firstPoll, int polls);

private:
  std::string Stamp(Clock::time_point at) const;
  std::string Stamp() const { return Stamp(Clock::now()); }

  std::ostream& out_;
  Clock::time_point start_;
};

}  // namespace ambrel::hostkit
