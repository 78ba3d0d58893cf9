// One call of AskForExecuteCCDCommand as the host saw it: the command
// record's lines, the answer's line count and lines, and the message of a
// failure that left the call. Plain data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::hostkit {

struct Exchange {
  std::vector<std::u16string> command;   // line 1 is the command name
  int32_t lineCount = 0;                 // as the plug-in wrote it
  std::vector<std::u16string> lines;     // lines 1 .. lineCount, as far as buffers go
  std::optional<std::u16string> raised;  // the message of a failure raised instead
  // Line 2 of the answer buffers as the call left it, also when the line
  // count leaves it out (a failed "InitExposure" answers one line and puts
  // its reason into line 2).
  std::u16string reasonLine;

  // Answered, with "SUCCES" in line 1.
  bool Succeeded() const;
  // Line k, from 1; empty beyond the lines read.
  std::u16string Line(int k) const;
  // The value of the first line "key = value" or "key=value", trimmed.
  std::optional<std::u16string> Value(std::u16string_view key) const;
  // What the plug-in said about a failure: the raised message, or the
  // answer's reason (line 2, or line 1 when line 2 is empty).
  std::u16string FailureText() const;
};

}  // namespace ambrel::hostkit
