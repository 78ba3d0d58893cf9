// The examples of the protocol reference (docs/protocol.md): its fenced
// ```session blocks, read into exchanges that a test replays against the
// plug-in. In a block:
//   > Name K=V K=V     a command: its name, then its parameter lines
//   >> Name K=V        a poll: sent again until the answer matches
//   ~ a / b / c        after a poll: an answer it may give on the way (its
//                      lines joined by " / "); any answer that is neither
//                      one of these nor the expected one fails the poll
//   < text             one answer line (their number is the LineCount)
//   ! message          the message of the raised host failure
// Answer texts may hold placeholders for values that change from run to
// run: {int}, {real}, {jd} (a Julian Date), {a|b} (one of the words).
// Commands may hold {buffer}: the address of a pixel buffer that fits the
// window of the block's last "InitExposure". Pure parsing; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ambrel::conform {

struct ExampleStep {
  int line = 0;                       // in the document, from 1
  bool poll = false;
  std::string name;
  std::vector<std::string> parameters;
  std::vector<std::string> answer;    // expected lines, placeholders kept
  // A poll's answers allowed before the expected one, each its lines.
  std::vector<std::vector<std::string>> onTheWay;
  std::optional<std::string> raised;  // expected message
};

struct Example {
  int line = 0;  // of the opening fence
  std::vector<ExampleStep> steps;
};

// The examples of a Markdown text; a malformed block is reported in
// `errors` with its line.
std::vector<Example> ReadExamples(const std::string& markdown, std::vector<std::string>& errors);

// Whether a text matches an expected line with placeholders.
bool MatchesExpected(const std::string& expected, const std::string& actual);

}  // namespace ambrel::conform
