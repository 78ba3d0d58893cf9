// A script of raw commands for host developers, one a line, and the steps it
// parses into. A line is
//   [> ]NAME PARAM PARAM ...   a command: its record's lines, blank-separated
//                              (a line with blanks in double quotes)
//   @ReturnDLLinfos            the identification export
//   @buffer PIXELS             a new host pixel buffer of that many pixels
//   @sleep MS                  a pause
//   @until TEXT COMMAND ...    the command, again every 20 ms until one of its
//                              answer lines reads TEXT (60 s at most)
//   @pixels WIDTH              the newest buffer's rows delivered and their
//                              checksum, as "Rows=" and "CRC32=" answer lines
//                              (tools/PixelRecord.h)
//   # ...                      a comment; blank lines are ignored
// Any of these may begin with a time in milliseconds in brackets, as a
// transcript writes it ("[1520] > CCDStatus CCD#=1"): a replay waits until
// that time since its start before it runs the step.
// and after a step, what it is expected to give back, as a transcript
// records it (tools/Transcript.h): "! message", "= count", "< line". In a
// command, "ImageAddress=$BUFFER", or any number as ImageAddress (the
// address a recorded transcript saw), stands for the newest @buffer.
// Parsing keeps no state; any thread.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ambrel::tools {

// A script that cannot be parsed or run: the message names the line.
class ScriptError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

struct Expectation {
  bool given = false;
  std::optional<std::u16string> raised;
  std::optional<int32_t> lineCount;
  std::vector<std::u16string> lines;
};

struct ScriptStep {
  enum class Kind { Command, Identify, Buffer, Sleep, Until, Pixels };

  Kind kind = Kind::Command;
  int lineNumber = 0;
  std::string text;                    // the step's line as written, without "> "
  std::vector<std::u16string> command; // Command, Until
  std::u16string untilText;            // Until
  int64_t amount = 0;                  // Buffer: pixels; Sleep: milliseconds; Pixels: row width
  std::optional<int64_t> atMs;         // the recorded time of the step
  Expectation expected;
};

// Throws ScriptError.
std::vector<ScriptStep> ParseScript(std::istream& in);

}  // namespace ambrel::tools
