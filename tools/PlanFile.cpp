/*
 * Reads a plan line by line: ParsePlan splits a line into words, takes the first as the frame type
 * and hands the others to ReadField, which stores checked values in a PlanSet. A field that is not
 * written stays an empty optional, and PlanOfSet then keeps the base plan's value. The first bad
 * value ends the parse with a PlanError, so a caller never gets part of a plan.
 */
#include "tools/PlanFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace ambrel::tools {

namespace {

[[noreturn]] void Refuse(int line, const std::string& what) {
  throw PlanError("line " + std::to_string(line) + ": " + what);
}

// The line's words; a word in double quotes may hold blanks.
std::vector<std::string> Words(const std::string& text, int line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    // The carriage return counts as a blank, so files with CRLF line ends read the same.
    if (text[i] == ' ' || text[i] == '\t' || text[i] == '\r') {
      ++i;
      continue;
    }
    // A comment starts only where a word would: in object=M#42 the sign is part of the value.
    if (text[i] == '#') break;
    std::string word;
    bool quoted = false;
    while (i < text.size() && (quoted || (text[i] != ' ' && text[i] != '\t' && text[i] != '\r'))) {
      // Quotes switch blank-splitting off and on and are dropped, even in mid-word: object="M 42"
      // becomes the one word object=M 42.
      if (text[i] == '"') {
        quoted = !quoted;
      } else {
        word += text[i];
      }
      ++i;
    }
    if (quoted) Refuse(line, "a double quote is not closed");
    words.push_back(word);
  }
  return words;
}

std::string Shown(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

double Real(const std::string& key, const std::string& text, double low, double high, const std::string& unit,
            int line) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The number must fill the whole text, so "12s" is refused. NaN has to be stopped here, because
  // both range comparisons below are false for it.
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value))
    Refuse(line, key + " takes a number, got \"" + text + "\"");
  if (value < low || value > high)
    Refuse(line, key + ": " + text + unit + " is out of range: " + Shown(low) + unit + " to " + Shown(high) + unit);
  return value;
}

int Whole(const std::string& key, const std::string& text, int low, int high, int line) {
  const double value = Real(key, text, low, high, "", line);
  // Real has already checked the range, so the cast to int fits. "1e2" passes as 100, "2.5" does
  // not.
  if (value != std::floor(value)) Refuse(line, key + " takes a whole number, got \"" + text + "\"");
  return static_cast<int>(value);
}

void ReadBinning(const std::string& text, PlanSet& set, int line) {
  const std::size_t x = text.find('x');
  set.binX = Whole("bin", text.substr(0, x), 1, 64, line);
  // A single number sets both axes: "2" is 2 by 2, "2x1" is 2 by 1. "2x" leaves an empty text,
  // which Real refuses.
  set.binY = x == std::string::npos ? *set.binX : Whole("bin", text.substr(x + 1), 1, 64, line);
}

void ReadWindow(const std::string& text, PlanSet& set, int line) {
  int values[4] = {};
  std::size_t from = 0;
  for (int i = 0; i < 4; ++i) {
    const std::size_t comma = text.find(',', from);
    // The first three numbers need a comma after them and the fourth must have none, so both too
    // few and too many are refused.
    if ((i < 3) == (comma == std::string::npos)) Refuse(line, "window takes X1,Y1,X2,Y2, got \"" + text + "\"");
    values[i] = Whole("window", text.substr(from, comma - from), 1, 100000, line);
    from = comma + 1;
  }
  if (values[2] < values[0] || values[3] < values[1])
    Refuse(line, "window " + text + ": X2 and Y2 come after X1 and Y1");
  set.window = Window{values[0], values[1], values[2], values[3]};
}

void ReadField(const std::string& key, const std::string& value, PlanSet& set, int line) {
  if (key == "exposure") {
    set.exposureSeconds = Real(key, value, 0.0, 3600.0, " s", line);
    // Zero passes. The limit matches the rounding in PlanOfSet: 0.0005 s becomes 1 ms, while
    // 0.0004 s would become 0.
    if (*set.exposureSeconds > 0.0 && *set.exposureSeconds < 0.0005)
      Refuse(line, "exposure " + value + " s is shorter than 1 ms, the shortest exposure the plug-in takes");
  } else if (key == "count") {
    set.count = Whole(key, value, 1, 100000, line);
  } else if (key == "bin") {
    ReadBinning(value, set, line);
  } else if (key == "window") {
    ReadWindow(value, set, line);
  } else if (key == "filter") {
    set.filter = value;
  } else if (key == "object") {
    set.object = value;
  } else if (key == "delay") {
    set.delaySeconds = Real(key, value, 0.0, 86400.0, " s", line);
  } else if (key == "target" || key == "min" || key == "max") {
    // This test relies on ParsePlan setting the type before it reads any field.
    if (set.type != FrameType::Flat) Refuse(line, key + "= belongs to a flat set");
    // The first of the three keys creates the target with its defaults and later ones change it,
    // so min= alone also turns on the default median.
    FlatTarget& target = set.flatTarget ? *set.flatTarget : set.flatTarget.emplace();
    if (key == "target") target.medianAdu = Real(key, value, 1.0, 65535.0, " ADU", line);
    if (key == "min") target.shortestSeconds = Real(key, value, 0.001, 3600.0, " s", line);
    if (key == "max") target.longestSeconds = Real(key, value, 0.001, 3600.0, " s", line);
  } else {
    Refuse(line, "unknown field \"" + key +
                     "\"; known: exposure count bin window filter object delay, and target min max for a flat");
  }
}

}  // namespace

std::vector<PlanSet> ParsePlan(std::istream& in) {
  std::vector<PlanSet> sets;
  std::string text;
  int line = 0;
  while (std::getline(in, text)) {
    // Blank and comment lines count too, so messages give the line's place in the file.
    ++line;
    const std::vector<std::string> words = Words(text, line);
    if (words.empty()) continue;
    PlanSet set;
    set.line = line;
    const std::optional<FrameType> type = FrameTypeOfWord(words.front());
    if (!type) Refuse(line, "a set begins with its type: bias, dark, flat or light; got \"" + words.front() + "\"");
    set.type = *type;
    for (std::size_t i = 1; i < words.size(); ++i) {
      // The first equals sign splits the field; later ones stay in the value. An empty value is
      // refused for numbers, but filter= stores an empty text that replaces the base plan's
      // filter.
      const std::size_t equals = words[i].find('=');
      if (equals == std::string::npos || equals == 0)
        Refuse(line, "\"" + words[i] + "\" is no KEY=VALUE field");
      ReadField(words[i].substr(0, equals), words[i].substr(equals + 1), set, line);
    }
    // Checked after the last field because min= and max= come in either order and a default may
    // stand for one: min=90 alone fails against 60.
    if (set.flatTarget && set.flatTarget->shortestSeconds > set.flatTarget->longestSeconds)
      Refuse(line, "min= is longer than max=");
    if (set.type == FrameType::Bias && set.exposureSeconds.value_or(0.0) != 0.0)
      Refuse(line, "a bias frame has no exposure time");
    sets.push_back(set);
  }
  if (sets.empty()) throw PlanError("the plan holds no set");
  return sets;
}

CapturePlan PlanOfSet(const CapturePlan& base, const PlanSet& set) {
  CapturePlan plan = base;
  plan.type = set.type;
  // Rounding keeps a product just under a whole millisecond from losing it; the largest, 3600000,
  // fits in 32 bits.
  if (set.exposureSeconds) plan.exposureMs = static_cast<int32_t>(std::llround(*set.exposureSeconds * 1000.0));
  // Comes after the line above and clears an exposure inherited from the base plan as well.
  if (set.type == FrameType::Bias) plan.exposureMs = 0;
  if (set.count) plan.count = *set.count;
  if (set.binX) plan.binX = *set.binX;
  if (set.binY) plan.binY = *set.binY;
  if (set.window) plan.window = set.window;
  if (set.filter) plan.observation.filter = *set.filter;
  if (set.object) plan.observation.object = *set.object;
  if (set.delaySeconds) plan.delay = std::chrono::milliseconds(std::llround(*set.delaySeconds * 1000.0));
  return plan;
}

}  // namespace ambrel::tools
