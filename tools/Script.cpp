/*
 * Reads a script line by line and builds the list of steps, stopping with a ScriptError at the
 * first line it cannot accept. The first character left after an optional time decides what a line
 * is: an expected answer, a directive or a plain command. Expected answers make no step of their
 * own but are attached to the latest one, so the order of lines carries meaning. Line numbers
 * count comments and blank lines too, and travel with each step for later messages.
 */
#include "tools/Script.h"

#include "tools/Text.h"
#include "hostkit/Transcript.h"
#include "platform/TextConversion.h"

#include <string_view>

namespace ambrel::tools {

using hostkit::LineTime;
using hostkit::SplitCommandLine;

namespace {

[[noreturn]] void Fail(int lineNumber, const std::string& reason) {
  throw ScriptError("line " + std::to_string(lineNumber) + ": " + reason);
}

// The result is a view into the caller's text, valid only while that text lives unchanged. It
// mainly removes the '\r' that getline leaves on lines ending in CRLF.
std::string_view Stripped(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The text after a one-character marker and its blank ("< SUCCES"); a bare
// marker gives the empty text.
std::string_view AfterMarker(std::string_view line) {
  return line.size() <= 2 ? std::string_view() : line.substr(2);
}

std::vector<std::u16string> Tokens(std::string_view text, int lineNumber) {
  std::string error;
  auto tokens = SplitCommandLine(text, error);
  if (!tokens) Fail(lineNumber, error);
  return *tokens;
}

// The size test comes before tokens[1] is touched, so a missing or extra parameter ends in the
// same error as a negative or unreadable number.
int64_t Amount(const std::vector<std::u16string>& tokens, int lineNumber) {
  const std::optional<int64_t> value = tokens.size() == 2 ? ParseInteger(tokens[1]) : std::nullopt;
  if (!value || *value < 0) Fail(lineNumber, ToUtf8(tokens[0]) + " takes one number from 0");
  return *value;
}

ScriptStep Directive(std::string_view text, int lineNumber) {
  const std::vector<std::u16string> tokens = Tokens(text, lineNumber);
  ScriptStep step;
  step.lineNumber = lineNumber;
  step.text = std::string(text);
  const std::u16string& name = tokens[0];
  // With parameters after it, this name matches no branch below and ends as an unknown directive.
  if (name == u"@ReturnDLLinfos" && tokens.size() == 1) {
    step.kind = ScriptStep::Kind::Identify;
  } else if (name == u"@buffer") {
    step.kind = ScriptStep::Kind::Buffer;
    step.amount = Amount(tokens, lineNumber);
  } else if (name == u"@pixels") {
    step.kind = ScriptStep::Kind::Pixels;
    step.amount = Amount(tokens, lineNumber);
    if (step.amount == 0) Fail(lineNumber, "@pixels takes the width of a row, from 1");
  } else if (name == u"@sleep") {
    step.kind = ScriptStep::Kind::Sleep;
    step.amount = Amount(tokens, lineNumber);
  } else if (name == u"@until") {
    // Three tokens are the least: the directive, the text and a command name. "@until State=Idle
    // CCDStatus CCD#=1" gives untilText "State=Idle" and a command of two entries.
    if (tokens.size() < 3) Fail(lineNumber, "@until takes a text and a command");
    step.kind = ScriptStep::Kind::Until;
    step.untilText = tokens[1];
    step.command.assign(tokens.begin() + 2, tokens.end());
  } else {
    Fail(lineNumber, "unknown directive " + ToUtf8(name));
  }
  return step;
}

void AddExpectation(std::vector<ScriptStep>& steps, std::string_view line, int lineNumber) {
  if (steps.empty()) Fail(lineNumber, "an expected answer before any step");
  Expectation& expected = steps.back().expected;
  // Set even when the marker is bare, so that an empty expectation still counts as one and the
  // step gets compared.
  expected.given = true;
  const std::u16string text = FromUtf8(AfterMarker(line));
  switch (line[0]) {
    case '!':
      expected.raised = text;
      break;
    case '=': {
      const std::optional<int64_t> count = ParseInteger(Trimmed(text));
      if (!count) Fail(lineNumber, "\"=\" takes the answer's line count");
      expected.lineCount = static_cast<int32_t>(*count);
      break;
    }
    default:
      // Only '<' arrives here. Order matters, because answers are later compared position by
      // position.
      expected.lines.push_back(text);
  }
}

}  // namespace

std::vector<ScriptStep> ParseScript(std::istream& in) {
  std::vector<ScriptStep> steps;
  std::string raw;
  int lineNumber = 0;
  while (std::getline(in, raw)) {
    ++lineNumber;
    std::string_view line = Stripped(raw);
    if (line.find_first_not_of(" \t") == std::string_view::npos || line[0] == '#') continue;
    // The time has to come off before the first character can select the kind of line, and the
    // emptiness test after it guards line[0]. A time in front of an expected answer is read but
    // not kept.
    const std::optional<int64_t> at = LineTime(line);
    if (line.empty()) continue;
    if (line[0] == '!' || line[0] == '=' || line[0] == '<') {
      AddExpectation(steps, line, lineNumber);
      continue;
    }
    // Done before the '@' test, so a directive may carry the "> " as well.
    if (StartsWith(line, "> ")) line.remove_prefix(2);
    if (line[0] == '@') {
      steps.push_back(Directive(line, lineNumber));
      steps.back().atMs = at;
      continue;
    }
    ScriptStep step;
    step.atMs = at;
    step.lineNumber = lineNumber;
    step.text = std::string(line);
    step.command = Tokens(line, lineNumber);
    if (step.command.empty()) Fail(lineNumber, "an empty command");
    steps.push_back(std::move(step));
  }
  return steps;
}

}  // namespace ambrel::tools
