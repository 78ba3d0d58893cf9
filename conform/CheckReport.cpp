/*
 * Collects the parts of results that checks report and keeps one merged result per check. The
 * reporting methods lead to Add, which tells the listener, then either merges the part into the
 * check's result by Weight or appends a new result with its time. Results are stored in order of
 * first report; the writers go through Ordered to get catalogue order. The text and JUnit writers
 * only read this state, so they can run at any point and show what has been reported so far.
 */
#include "conform/CheckReport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace ambrel::conform {
namespace {

// Seconds on a clock that never goes back; only differences between two readings mean anything.
double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Escapes both quote characters as well, so the result fits attribute values and element text
// alike. The cast to unsigned char keeps UTF-8 bytes from 0x80 up from counting as negative and
// turning into '?'. A carriage return does become '?'.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters other than tab and newline are not allowed in XML 1.0.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') out += '?';
        else out.push_back(c);
    }
  }
  return out;
}

}  // namespace

const char* OutcomeWord(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::Pass: return "pass";
    case CheckOutcome::Fail: return "FAIL";
    case CheckOutcome::Warn: return "WARN";
    case CheckOutcome::Skip: return "skip";
    case CheckOutcome::NotRun: return "NOT RUN";
  }
  // Reached only by a value outside the enum.
  return "?";
}

namespace {

// Which part of a check's result wins when it is reported in parts (light
// and dark, each value): a fail over everything, then not run, a warning,
// a pass, a skip; of equals the first, but passes add up their details.
int Weight(CheckOutcome outcome) {
  // The numbers matter only by their order: a warning (2) replaces an earlier pass (1), and a
  // later pass does not take it back.
  switch (outcome) {
    case CheckOutcome::Skip: return 0;
    case CheckOutcome::Pass: return 1;
    case CheckOutcome::Warn: return 2;
    case CheckOutcome::NotRun: return 3;
    case CheckOutcome::Fail: return 4;
  }
  return 0;
}

}  // namespace

void CheckReport::Add(CheckId id, CheckOutcome outcome, std::string detail) {
  // Comes before the merge and before `detail` is moved from, so the listener also hears parts
  // that then lose to a heavier one.
  if (listener_) listener_(id, outcome, detail);
  const double now = Now();
  // 0 stands for "no mark yet", so the first check reported gets 0 seconds.
  if (lastMark_ == 0) lastMark_ = now;
  for (CheckResult& result : results_) {
    if (result.id != id) continue;
    // Strictly greater, so of two failures the first keeps its detail. Two passes with details "a"
    // and "b" end as "a; b"; a failure after them replaces both.
    if (Weight(outcome) > Weight(result.outcome)) {
      result.outcome = outcome;
      result.detail = std::move(detail);
    } else if (outcome == result.outcome && outcome == CheckOutcome::Pass && !detail.empty()) {
      result.detail += (result.detail.empty() ? "" : "; ") + detail;
    }
    return;
  }
  // A check's time runs from the previous new check to its own first part: marks at 10.0 and 12.5
  // give 2.5 s. Merged parts return above without moving the mark, so time spent on them counts
  // towards the next new check.
  results_.push_back({id, outcome, std::move(detail), now - lastMark_});
  lastMark_ = now;
}

void CheckReport::Pass(CheckId id, std::string detail) {
  Add(id, CheckOutcome::Pass, std::move(detail));
}

void CheckReport::Fail(CheckId id, const std::string& expected,
                       const std::string& actual) {
  Add(id, CheckOutcome::Fail, "expected " + expected + "; actual " + actual);
}

void CheckReport::Warn(CheckId id, const std::string& expected, const std::string& actual) {
  Add(id, CheckOutcome::Warn, "expected " + expected + "; actual " + actual);
}

// Does nothing once the check has any result, so the listener is not told of such a skip either.
void CheckReport::Skip(CheckId id, std::string why) {
  if (!Has(id)) Add(id, CheckOutcome::Skip, std::move(why));
}

// Unlike Skip, this is not held back by an earlier result: it replaces a pass, a skip or a
// warning, but not a failure.
void CheckReport::NotRun(CheckId id, std::string why) {
  Add(id, CheckOutcome::NotRun, std::move(why));
}

void CheckReport::Record(CheckId id, CheckOutcome outcome, std::string detail) {
  Add(id, outcome, std::move(detail));
}

// On success `expected` and `actual` are dropped, and the pass adds no detail. Calling it several
// times for one check is fine: one broken value outweighs the passes before and after it.
void CheckReport::Expect(CheckId id, bool ok, const std::string& expected,
                         const std::string& actual) {
  if (ok) Pass(id);
  else if (RuleOf(id).severity == Severity::Warning) Warn(id, expected, actual);
  else Fail(id, expected, actual);
}

void CheckReport::SkipRemaining(const std::string& group, const std::string& why) {
  for (const CheckRule& rule : CheckCatalogue())
    if ((group.empty() || group == rule.group) && !Has(rule.id)) Skip(rule.id, why);
}

// The Has test is needed here, because NotRun would otherwise overrule checks that have already
// passed.
void CheckReport::NotRunRemaining(const std::string& group, const std::string& why) {
  for (const CheckRule& rule : CheckCatalogue())
    if ((group.empty() || group == rule.group) && !Has(rule.id)) NotRun(rule.id, why);
}

bool CheckReport::Has(CheckId id) const {
  return std::any_of(results_.begin(), results_.end(),
                     [&](const CheckResult& r) { return r.id == id; });
}

// True for an outright pass only; a check that ended with a warning does not count.
bool CheckReport::Passed(CheckId id) const {
  return std::any_of(results_.begin(), results_.end(), [&](const CheckResult& r) {
    return r.id == id && r.outcome == CheckOutcome::Pass;
  });
}

int CheckReport::Count(CheckOutcome outcome) const {
  return static_cast<int>(std::count_if(results_.begin(), results_.end(),
                                        [&](const CheckResult& r) { return r.outcome == outcome; }));
}

// Returns copies, found by walking the catalogue for each row's results. Add keeps one result per
// id, so no check appears twice.
std::vector<CheckResult> CheckReport::Ordered() const {
  std::vector<CheckResult> ordered;
  for (const CheckRule& rule : CheckCatalogue())
    for (const CheckResult& result : results_)
      if (result.id == rule.id) ordered.push_back(result);
  return ordered;
}

void CheckReport::WriteText(std::ostream& out, const std::string& subject) const {
  out << "Conformance of " << subject << "\n";
  // Starts empty and is carried from one result to the next, so that WriteResult can tell when a
  // heading is due.
  std::string group;
  for (const CheckResult& result : Ordered()) WriteResult(out, result, group);
  out << "\n" << Summary() << "\n";
}

// Being static and keeping its only state in the caller's `group`, it can also print results one
// at a time. Pass the same string for successive results; a group that comes back after another
// gets its heading again.
void CheckReport::WriteResult(std::ostream& out, const CheckResult& result, std::string& group) {
  const CheckRule& rule = RuleOf(result.id);
  if (group != rule.group) {
    group = rule.group;
    out << "\n[" << group << "]\n";
  }
  out << "  " << OutcomeWord(result.outcome) << "  " << rule.name << "  " << rule.rule << "\n";
  // Details of a pass are remarks and go in brackets; those of other outcomes are printed bare.
  if (!result.detail.empty() && result.outcome != CheckOutcome::Pass)
    out << "        " << result.detail << "\n";
  else if (!result.detail.empty())
    out << "        (" << result.detail << ")\n";
}

// The pointer leads into results_, so reporting a further check may invalidate it; use it before
// the next report.
const CheckResult* CheckReport::Find(CheckId id) const {
  for (const CheckResult& result : results_)
    if (result.id == id) return &result;
  return nullptr;
}

std::string CheckReport::Summary() const {
  std::string text = std::to_string(Count(CheckOutcome::Pass)) + " passed, " +
                     std::to_string(Count(CheckOutcome::Fail)) + " failed, " +
                     std::to_string(Count(CheckOutcome::Skip)) + " skipped";
  // Warnings and checks not run are named only when there are some, so a plain run reads like "50
  // passed, 0 failed, 4 skipped".
  if (Count(CheckOutcome::Warn) > 0)
    text += ", " + std::to_string(Count(CheckOutcome::Warn)) + " with a warning";
  if (Count(CheckOutcome::NotRun) > 0)
    text += ", " + std::to_string(Count(CheckOutcome::NotRun)) + " not run";
  return text;
}

// `seconds` is the caller's time for the whole run, not the sum of the cases' times.
void CheckReport::WriteJUnit(std::ostream& out, const std::string& subject, double seconds) const {
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", seconds);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // Checks not run count as errors, apart from failures. Warnings appear only in the total: 50
  // passes, 2 failures, 1 not run and 1 warning give tests 54, failures 2, errors 1.
  out << "<testsuites name=\"ambrel-conform\" tests=\"" << results_.size() << "\" failures=\""
      << Count(CheckOutcome::Fail) << "\" errors=\"" << Count(CheckOutcome::NotRun)
      << "\" skipped=\"" << Count(CheckOutcome::Skip)
      << "\" time=\"" << time << "\">\n";
  out << "  <testsuite name=\"" << XmlEscape(subject) << "\" tests=\"" << results_.size()
      << "\" failures=\"" << Count(CheckOutcome::Fail) << "\" errors=\""
      << Count(CheckOutcome::NotRun) << "\" skipped=\""
      << Count(CheckOutcome::Skip) << "\" time=\"" << time << "\">\n";
  for (const CheckResult& result : Ordered()) {
    const CheckRule& rule = RuleOf(result.id);
    char caseTime[32];
    std::snprintf(caseTime, sizeof caseTime, "%.3f", result.seconds);
    out << "    <testcase classname=\"conform." << XmlEscape(rule.group) << "\" name=\""
        << XmlEscape(std::string(rule.name) + " " + rule.rule) << "\" time=\"" << caseTime << "\"";
    // A pass closes its element at once, so its detail is left out of the XML.
    if (result.outcome == CheckOutcome::Pass) {
      out << "/>\n";
      continue;
    }
    out << ">\n";
    // JUnit has no warning: the check passes, and says what it warns of.
    if (result.outcome == CheckOutcome::Warn)
      out << "      <system-out>" << XmlEscape("warning: " + result.detail) << "</system-out>\n";
    else if (result.outcome == CheckOutcome::Fail)
      out << "      <failure message=\"" << XmlEscape(result.detail) << "\">"
          << XmlEscape(std::string(rule.name) + ": " + result.detail) << "</failure>\n";
    else if (result.outcome == CheckOutcome::NotRun)
      out << "      <error type=\"not run\" message=\"" << XmlEscape(result.detail) << "\">"
          << XmlEscape(std::string(rule.name) + ": " + result.detail) << "</error>\n";
    else
      out << "      <skipped message=\"" << XmlEscape(result.detail) << "\"/>\n";
    out << "    </testcase>\n";
  }
  out << "  </testsuite>\n</testsuites>\n";
}

}  // namespace ambrel::conform
