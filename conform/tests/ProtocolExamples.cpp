/*
 * Turns the session blocks of a Markdown text into steps, and compares actual answers with
 * expected texts that hold placeholders. The reader goes line by line with one block open at a
 * time, attaches answer lines to the latest command, and collects errors instead of stopping. The
 * matcher builds one regular expression from the literal text and the placeholders, then checks
 * Julian Dates by value. Placeholders stay unexpanded in the parsed steps until the matcher sees
 * them. No state is kept between calls.
 */
#include "ProtocolExamples.h"

#include "conform/Text.h"

#include <regex>
#include <sstream>

namespace ambrel::conform {
namespace {

std::string EscapeRegex(const std::string& text) {
  static const std::string special = "\\^$.|?*+()[]{}";
  std::string out;
  for (char c : text) {
    if (special.find(c) != std::string::npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Any name other than the three number kinds is read as a list of words. The added "|" ends the
// last word, so "a|b" is walked as "a|b|" and gives "(a|b)".
std::string PlaceholderRegex(const std::string& name) {
  if (name == "int") return "-?[0-9]+";
  if (name == "real" || name == "jd") return "-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?";
  std::string alternatives;
  std::string word;
  for (char c : name + "|") {
    if (c == '|') {
      alternatives += (alternatives.empty() ? "" : "|") + EscapeRegex(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  return "(" + alternatives + ")";
}

}  // namespace

bool MatchesExpected(const std::string& expected, const std::string& actual) {
  std::string pattern;
  std::vector<std::string> kinds;
  for (std::size_t k = 0; k < expected.size();) {
    const std::size_t open = expected.find('{', k);
    const std::size_t close = open == std::string::npos ? open : expected.find('}', open);
    // With no "{" left, or one that is never closed, the rest of the text is taken literally.
    if (close == std::string::npos) {
      pattern += EscapeRegex(expected.substr(k));
      break;
    }
    pattern += EscapeRegex(expected.substr(k, open - k));
    const std::string name = expected.substr(open + 1, close - open - 1);
    // The outer parentheses capture the whole placeholder value, whatever groups its own pattern
    // has.
    pattern += "(" + PlaceholderRegex(name) + ")";
    kinds.push_back(name);
    k = close + 1;
  }
  std::smatch match;
  // The whole answer must match; extra text before or after fails.
  if (!std::regex_match(actual, match, std::regex(pattern))) return false;
  // A Julian Date of this era, not any number.
  std::size_t group = 1;
  for (const std::string& kind : kinds) {
    const std::string value = match[group].str();
    if (kind == "jd") {
      const auto jd = ParseReal(value);
      // The pattern alone would accept 51544.5; the range check refuses it.
      if (!jd || *jd < 2400000 || *jd > 2600000) return false;
    }
    // Skip the placeholder's own inner groups.
    group += 1 + std::regex(PlaceholderRegex(kind)).mark_count();
  }
  return true;
}

std::vector<Example> ReadExamples(const std::string& markdown, std::vector<std::string>& errors) {
  std::vector<Example> examples;
  std::istringstream in(markdown);
  std::string text;
  int number = 0;
  // Points into `examples`, so it must be null whenever an example is appended, as growth may move
  // the elements. The closing fence resets it.
  Example* current = nullptr;
  while (std::getline(in, text)) {
    ++number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (!current) {
      if (text == "```session") {
        examples.push_back({number, {}});
        current = &examples.back();
      }
      continue;
    }
    if (text == "```") {
      if (current->steps.empty()) errors.push_back("line " + std::to_string(current->line) + ": an empty example");
      current = nullptr;
      continue;
    }
    if (text.empty()) continue;
    // The command that an answer line belongs to: the block's latest one. Before any command it
    // records an error and gives null, and the callers then drop the line.
    const auto step = [&]() -> ExampleStep* {
      if (current->steps.empty()) {
        errors.push_back("line " + std::to_string(number) + ": an answer before any command");
        return nullptr;
      }
      return &current->steps.back();
    };
    if (text.rfind(">> ", 0) == 0 || text.rfind("> ", 0) == 0) {
      const bool poll = text[1] == '>';
      std::vector<std::string> fields = SplitBlanks(text.substr(poll ? 3 : 2));
      if (fields.empty()) {
        errors.push_back("line " + std::to_string(number) + ": a command without a name");
        continue;
      }
      ExampleStep s;
      s.line = number;
      s.poll = poll;
      s.name = fields[0];
      s.parameters.assign(fields.begin() + 1, fields.end());
      current->steps.push_back(s);
    } else if (text == "<" || text.rfind("< ", 0) == 0) {
      // Both "<" and "< " stand for an empty answer line, which still counts towards the
      // LineCount.
      if (ExampleStep* s = step()) s->answer.push_back(text.size() > 2 ? text.substr(2) : "");
    } else if (text.rfind("~ ", 0) == 0) {
      ExampleStep* s = step();
      if (s && !s->poll) {
        errors.push_back("line " + std::to_string(number) + ": an answer on the way after a command that is no poll");
      } else if (s) {
        std::vector<std::string> lines;
        std::string rest = text.substr(2);
        // Each round cuts off one line and the three units of the separator: "a / b / c" leaves "b
        // / c", then "c", which is added after the loop.
        for (std::size_t at = rest.find(" / "); at != std::string::npos; at = rest.find(" / ")) {
          lines.push_back(rest.substr(0, at));
          rest = rest.substr(at + 3);
        }
        lines.push_back(rest);
        s->onTheWay.push_back(lines);
      }
    } else if (text.rfind("! ", 0) == 0) {
      if (ExampleStep* s = step()) s->raised = text.substr(2);
    } else {
      // Reading goes on after the error, so one pass reports further bad lines too.
      errors.push_back("line " + std::to_string(number) + ": not an example line: " + text);
    }
  }
  if (current) errors.push_back("line " + std::to_string(current->line) + ": an example without its closing fence");
  return examples;
}

}  // namespace ambrel::conform
