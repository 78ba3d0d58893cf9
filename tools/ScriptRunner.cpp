/*
 * Carries out parsed steps in order and writes each one, with its answer, to a transcript.
 * Commands, polling, identification and pixel records all end as an Exchange, so one piece of code
 * can write and compare them; buffers and pauses give none. Buffers accumulate in the caller's
 * pool, and its last entry is the one that later commands and pixel records use. A mismatch or a
 * failed command is counted and the run goes on, whereas a step that cannot be carried out throws
 * and ends it.
 */
#include "tools/ScriptRunner.h"

#include "hostkit/ReadoutBuffer.h"
#include "tools/CaptureSession.h"
#include "tools/PixelRecord.h"
#include "tools/Text.h"

#include <algorithm>
#include <thread>

namespace ambrel::tools {

using hostkit::Exchange;
using hostkit::DriverIdentity;

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const ScriptStep& step, const std::string& reason) {
  throw ScriptError("line " + std::to_string(step.lineNumber) + ": " + reason);
}

// Compares without regard to ASCII case by raising a to z by hand: 'a' is 97, less 32 is 65, 'A'.
// The constant must therefore stay in capitals.
bool IsImageAddress(std::u16string_view key) {
  constexpr std::u16string_view name = u"IMAGEADDRESS";
  if (key.size() != name.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char16_t c = key[i] >= u'a' && key[i] <= u'z' ? static_cast<char16_t>(key[i] - 32) : key[i];
    if (c != name[i]) return false;
  }
  return true;
}

std::string Shown(const std::u16string& text) { return "\"" + ToUtf8(text) + "\""; }

}  // namespace

// Works on a copy, so the step keeps the text of the script. Entry 0, the command's name, is
// passed over. With the newest buffer at 4096, "imageaddress = $BUFFER" becomes
// "ImageAddress=4096", whatever spelling the key had.
std::vector<std::u16string> ScriptRunner::Bound(const ScriptStep& step) const {
  std::vector<std::u16string> lines = step.command;
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::size_t equals = lines[k].find(u'=');
    if (equals == std::u16string::npos) continue;
    if (!IsImageAddress(Trimmed(std::u16string_view(lines[k]).substr(0, equals)))) continue;
    const std::u16string_view value = Trimmed(std::u16string_view(lines[k]).substr(equals + 1));
    // Other values are left for the plug-in to refuse.
    if (value != u"$BUFFER" && !ParseInteger(value)) continue;
    if (buffers_.empty()) Fail(step, "ImageAddress needs an @buffer before it");
    const std::string address = std::to_string(buffers_.back()->Address());
    // Widening character by character is enough here, as the text holds only decimal digits.
    lines[k] = u"ImageAddress=" + std::u16string(address.begin(), address.end());
  }
  return lines;
}

Exchange ScriptRunner::RunCommand(const ScriptStep& step) { return plugin_.Run(Bound(step)); }

Exchange ScriptRunner::RunUntil(const ScriptStep& step) {
  // Bound once for all rounds: no buffer is added while this loop runs.
  const std::vector<std::u16string> lines = Bound(step);
  const Clock::time_point deadline = Clock::now() + kUntilTimeout;
  while (true) {
    Exchange exchange = plugin_.Run(lines);
    // The whole line has to equal the text. A failed exchange does not end the polling, and the
    // deadline is looked at only after the answer, so the command runs at least once and a late
    // match still counts.
    if (std::find(exchange.lines.begin(), exchange.lines.end(), step.untilText) != exchange.lines.end())
      return exchange;
    if (Clock::now() >= deadline) {
      // Run writes only answers that are returned to it, so the last one is written here before
      // the throw; otherwise the transcript would not show what came instead.
      transcript_.WriteAnswer(exchange);
      Fail(step, Shown(step.untilText) + " not seen within 60 s");
    }
    std::this_thread::sleep_for(kUntilInterval);
  }
}

// Shapes the identity as six "key=value" lines. The line count is filled in by hand so that an
// expected "= 6" can be compared as for a command.
Exchange ScriptRunner::Identify() {
  const DriverIdentity identity = plugin_.Identity();
  const std::string type = std::to_string(identity.type);
  Exchange record;
  record.lines = {u"DescriptionDLL=" + identity.description,
                  u"TypeDLL=" + std::u16string(type.begin(), type.end()),
                  u"AuthorDLL=" + identity.author,
                  u"NameDLL=" + identity.name,
                  u"VersionDLL=" + identity.version,
                  u"DateDLL=" + identity.date};
  record.lineCount = static_cast<int32_t>(record.lines.size());
  return record;
}

// With "Date" ignored, "Date=1" and "Date=2" are alike, but "Date=1" and a line without '=' are
// not. Blanks around the key are dropped, while its case matters.
bool ScriptRunner::Alike(const std::u16string& expected, const std::u16string& got) const {
  if (expected == got) return true;
  const std::size_t a = expected.find(u'=');
  const std::size_t b = got.find(u'=');
  if (a == std::u16string::npos || b == std::u16string::npos) return false;
  const std::u16string_view key = Trimmed(std::u16string_view(expected).substr(0, a));
  if (key != Trimmed(std::u16string_view(got).substr(0, b))) return false;
  const std::string name = ToUtf8(key);
  return std::find(ignoredKeys_.begin(), ignoredKeys_.end(), name) != ignoredKeys_.end();
}

bool ScriptRunner::Compare(const ScriptStep& step, const Exchange& exchange) {
  const Expectation& expected = step.expected;
  bool same = true;
  const auto differ = [&](const std::string& what, const std::string& want, const std::string& got) {
    transcript_.Comment("MISMATCH at line " + std::to_string(step.lineNumber) + ", " + what +
                        ": expected " + want + ", got " + got);
    same = false;
  };
  // Compared even when the script names no message, so an unexpected one is a difference. The line
  // count below is checked only where the script gives it.
  if (expected.raised != exchange.raised) {
    differ("raised message", expected.raised ? Shown(*expected.raised) : "none",
           exchange.raised ? Shown(*exchange.raised) : "none");
  }
  if (expected.lineCount && *expected.lineCount != exchange.lineCount)
    differ("line count", std::to_string(*expected.lineCount), std::to_string(exchange.lineCount));
  const std::size_t lines = std::max(expected.lines.size(), exchange.lines.size());
  for (std::size_t k = 0; k < lines; ++k) {
    const bool want = k < expected.lines.size();
    const bool got = k < exchange.lines.size();
    if (want && got && Alike(expected.lines[k], exchange.lines[k])) continue;
    differ("answer line " + std::to_string(k + 1), want ? Shown(expected.lines[k]) : "no line",
           got ? Shown(exchange.lines[k]) : "no line");
  }
  return same;
}

ScriptOutcome ScriptRunner::Run(const std::vector<ScriptStep>& steps) {
  ScriptOutcome outcome;
  const Clock::time_point start = Clock::now();
  for (const ScriptStep& step : steps) {
    ++outcome.steps;
    // The wait is for a point counted from the start, not from the previous step. A step that is
    // already late runs at once, and its delay is not added to the later ones.
    if (step.atMs) std::this_thread::sleep_until(start + std::chrono::milliseconds(*step.atMs));
    // Written before the step runs, so that a step that throws is still visible in the transcript.
    // Directives stand as they are, starting with '@'.
    transcript_.Verbatim(step.kind == ScriptStep::Kind::Command ? "> " + step.text : step.text);
    std::optional<Exchange> exchange;
    switch (step.kind) {
      case ScriptStep::Kind::Command:
        exchange = RunCommand(step);
        break;
      case ScriptStep::Kind::Until:
        exchange = RunUntil(step);
        break;
      case ScriptStep::Kind::Identify:
        exchange = Identify();
        break;
      case ScriptStep::Kind::Buffer: {
        // The pool holds pointers, so the PixelBuffer objects stay where they are when the vector
        // grows, and earlier buffers live on for a plug-in that may still use them.
        buffers_.push_back(std::make_unique<PixelBuffer>(static_cast<std::size_t>(step.amount)));
        // The kit's fill pattern, so that rows never written show.
        hostkit::FillUnwritten(buffers_.back()->Data(), buffers_.back()->Size());
        break;
      }
      case ScriptStep::Kind::Pixels:
        if (buffers_.empty()) Fail(step, "@pixels needs an @buffer before it");
        exchange = PixelRecord(buffers_.back()->Data(), buffers_.back()->Size(), static_cast<int>(step.amount));
        break;
      case ScriptStep::Kind::Sleep:
        std::this_thread::sleep_for(std::chrono::milliseconds(step.amount));
        break;
    }
    // Only buffers and pauses get here without an exchange. Expecting an answer from them is an
    // error in the script, reported with the directive's first word.
    if (!exchange) {
      if (step.expected.given) Fail(step, "a " + step.text.substr(0, step.text.find(' ')) + " has no answer to expect");
      continue;
    }
    transcript_.WriteAnswer(*exchange);
    // These two records are put together on the host side, so the success test applies only to
    // commands sent to the plug-in.
    const bool failed =
        step.kind != ScriptStep::Kind::Identify && step.kind != ScriptStep::Kind::Pixels && !exchange->Succeeded();
    if (!step.expected.given) {
      if (failed) ++outcome.failed;
      continue;
    }
    ++outcome.compared;
    // A failure that matches its expectation is not counted as failed. One that differs counts
    // both as mismatched and as failed.
    if (!Compare(step, *exchange)) {
      ++outcome.mismatched;
      if (failed) ++outcome.failed;
    }
  }
  transcript_.Comment(std::to_string(outcome.steps) + " steps, " + std::to_string(outcome.compared) +
                      " compared, " + std::to_string(outcome.mismatched) + " differ, " +
                      std::to_string(outcome.failed) + " failed");
  return outcome;
}

}  // namespace ambrel::tools
