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
// backslash is written in double quotes, with \" and \\ inside. Writers
// belong to one thread.
#pragma once

#include "hostkit/Exchange.h"

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::tools {

using hostkit::Exchange;

// The record's lines as one transcript line (without the "> ").
std::string JoinCommandLine(const std::vector<std::u16string>& lines);

// The record's lines of one transcript line; nothing, with `error` set, for
// an unterminated quote.
std::optional<std::vector<std::u16string>> SplitCommandLine(std::string_view text,
                                                            std::string& error);

class TranscriptWriter {
public:
  explicit TranscriptWriter(std::ostream& out) : out_(out) {}

  void Comment(std::string_view text);
  // A line as it stands, such as a directive of a script.
  void Verbatim(std::string_view text);
  // The command line, then what came back.
  void Write(const Exchange& exchange);
  // Only what came back: the raised message, the count and the lines.
  void WriteAnswer(const Exchange& exchange);

private:
  std::ostream& out_;
};

}  // namespace ambrel::tools
