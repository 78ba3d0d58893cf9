/*
 * Gathers the parts of check results into one result per id and writes them as text or JUnit XML.
 * Every way of reporting ends in Add, which refuses ids outside the catalogue, tells the listener
 * and merges the part into results_. The writers read the merged results through Ordered, so the
 * order of reporting affects merging and timing but not the printed sequence. Questions such as
 * Has or Passed answer for the parts seen so far, and a later part can still change a result.
 */
#include "conform/CheckReport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace ambrel::conform {
namespace {

// Seconds on the steady clock, so a change of the system time cannot distort a duration. The
// starting point is arbitrary; only differences between two readings mean anything.
double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Escapes both kinds of quotes as well, so the same text fits an attribute and an element. The
// cast to unsigned char keeps bytes of 0x80 and above, the parts of UTF-8 characters, from
// comparing as negative and turning into '?'. A carriage return does become '?'.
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

// The outcomes that make AnyFailed true are in capitals, so they stand out in the text. The last
// return serves a value outside the enumeration.
const char* OutcomeWord(CheckOutcome outcome) {
  switch (outcome) {
    case CheckOutcome::Pass: return "pass";
    case CheckOutcome::Fail: return "FAIL";
    case CheckOutcome::Skip: return "skip";
    case CheckOutcome::NotRun: return "NOT RUN";
  }
  return "?";
}

// The order of the rows is the order of both written reports. Rows of one group must stay
// together, since WriteResult prints a heading whenever the group changes. The table is built once
// and lives until the program ends, so references to its rows stay valid.
const std::vector<CheckRule>& CheckCatalogue() {
  static const std::vector<CheckRule> rules = {
      {"DLL-01", "exports", "the plug-in file loads as a library of this host's platform"},
      {"DLL-02", "exports", "ReturnDLLinfos, AskForExecuteCCDCommand and ActivateLang_DLL are exported under exactly these names"},
      {"DLL-03", "exports", "ReturnDLLinfos is stdcall: it removes its one argument from the stack"},
      {"DLL-04", "exports", "ReturnDLLinfos writes the 24-byte identification record and nothing past it, with five non-null texts"},
      {"DLL-05", "exports", "the identification record's TypeDLL is 200, a camera plug-in, and its alignment bytes are 0"},
      {"XCH-01", "exchange", "an unknown command gets the default answer: LineCount 3, \"FAILED\", \"FAILED Command not implemented\", \"0\""},
      {"ERR-01", "exchange", "a command with a missing keyword raises the host failure (a structured exception with the failure code and a message) instead of answering"},
      {"ERR-02", "exchange", "the raised message of a missing keyword reads DLL Error : Keyword \"CCD#\" not found"},
      {"ERR-03", "exchange", "a value out of range raises the host failure with the range in its message"},
      {"ERR-04", "exchange", "after a raised failure the next command is answered normally"},
      {"LST-01", "session", "\"GetDriverCCD_DLLinfos\" finds the camera: SUCCES, VersionDLL=, SignatureDLL=0x and eight hex digits, Camera_ID=, NbreParamSetup=, SystemName="},
      {"LST-02", "session", "the setup parameters are NbreParamSetup=n then n lines name=#caption#type#value#"},
      {"OPN-01", "session", "\"OPEN_Driver\" with each value of each setup parameter answers SUCCES, CCDDrivenAmount, SystemName and the revisions (5 lines)"},
      {"OPN-02", "session", "\"OPEN_Driver\" without its setup parameter raises the host failure"},
      {"DSC-01", "session", "\"GetCCD_infos\" answers SUCCES and the 17 description lines in their order (LineCount 18)"},
      {"DSC-02", "session", "the visible area lies inside the sensor array"},
      {"DSC-03", "session", "the pixel sizes are positive (nanometres)"},
      {"DSC-04", "session", "the description counts at least one readout mode and a positive longest exposure"},
      {"MOD-01", "session", "\"GetClockModes\" answers every described mode: SUCCES and 14 + NumberPorts lines in their order"},
      {"MOD-02", "session", "a mode's width and height are positive, its prescan and overscan not negative, and they add up to the sensor array"},
      {"MOD-03", "session", "\"GetClockModes\" for a mode past the last raises the host failure"},
      {"TDI-01", "session", "\"INIT_TDIMode\" gets the default answer from a camera without TDI"},
      {"TMP-01", "session", "\"GetCCD_tempe\" answers SUCCES, Temperature=<degrees> and Copied=False"},
      {"TMP-02", "session", "\"SetCCD_tempe\" accepts the set points -100 and 50: SUCCES, LineCount 1"},
      {"TMP-03", "session", "\"SetCCD_tempe\" refuses 50.5 and -100.5 by raising the host failure"},
      {"SHT-01", "session", "\"Control_OPENCLOSE_Shutter\" opens (TRUE) and closes (FALSE): SUCCES, LineCount 1"},
      {"ABT-01", "session", "\"AbortExposure\" with no exposure pending answers FAILED, \"FAILED no exposures pending\" (LineCount 2)"},
      {"EXP-01", "session", "\"InitExposure\" of a light frame answers SUCCES with LineCount 1"},
      {"EXP-02", "session", "right after \"InitExposure\" the status is EXPOSURE_PENDING"},
      {"EXP-03", "session", "the status goes from EXPOSURE_PENDING to EXPOSURE_COMPLETED only, not before the requested time and within the tolerance after it"},
      {"EXP-04", "session", "EXPOSURE_COMPLETED is reported once, then Idle, and Idle stays"},
      {"RDO-01", "session", "\"StartReadoutCCD\" answers SUCCES and TimeStamp=<Julian Date of the exposure start> (LineCount 2)"},
      {"RDO-02", "session", "during the readout the status is READOUT_in_PROGRESS with ReadoutProgression = 0..100, never decreasing, until READOUT_COMPLETED (LineCount 2)"},
      {"RDO-03", "session", "the readout writes every row of the window into the host's buffer"},
      {"RDO-04", "session", "the readout writes nothing outside the host's buffer of width x height pixels"},
      {"RDO-05", "session", "READOUT_COMPLETED stays until the next exposure or readout"},
      {"EXP-05", "session", "a dark frame (ShutterOpen=0) is answered SUCCES and runs EXPOSURE_PENDING, EXPOSURE_COMPLETED once, Idle, on time"},
      {"ABT-02", "session", "\"AbortExposure\" of a pending exposure answers SUCCES and TimeDone = <elapsed ms>, within the time that passed"},
      {"ABT-03", "session", "after an abort the status reports EXPOSURE_COMPLETED once, then Idle"},
      {"CLS-01", "session", "\"CLOSE_Driver\" answers SUCCES with LineCount 1"},
      {"CLS-02", "session", "a second \"CLOSE_Driver\" is answered, without a raised failure or a crash"},
      {"LNG-01", "language", "ActivateLang_DLL with the language of each module beside the plug-in (<name>.<abbreviation>) switches to it: nonzero result"},
      {"LNG-02", "language", "ActivateLang_DLL with a language that has no module returns 0"},
      {"LNG-03", "language", "ActivateLang_DLL is stdcall: it removes its one argument from the stack"},
      {"LNG-04", "language", "the protocol's answers do not change with the language"},
      {"CYC-01", "cycles", "after load, session, close and unload cycles the process has as many threads as before"},
      {"CYC-02", "cycles", "after load, session, close and unload cycles the process has as many handles as before"},
      {"XCH-02", "every call", "line 1 of every answer is \"SUCCES\" or \"FAILED\""},
      {"XCH-03", "every call", "the LineCount of every answer lies within the host's 18 line buffers (1..18)"},
      {"XCH-04", "every call", "no answer writes past a line buffer (265 UTF-16 units) or touches the answer record beyond its 18 lines"},
      {"XCH-05", "every call", "AskForExecuteCCDCommand is stdcall: it removes its two arguments from the stack on every call"},
      {"XCH-06", "every call", "no call ends with an exception other than the raised host failure"},
  };
  return rules;
}

// An id missing from the catalogue is a programming error and throws std::logic_error with the id
// in its message, instead of producing a result without a rule.
const CheckRule& RuleOf(const std::string& id) {
  for (const CheckRule& rule : CheckCatalogue())
    if (id == rule.id) return rule;
  throw std::logic_error("no check " + id);
}

// Merges one part into the result of its id, or creates that result. For example, parts Pass,
// Fail, Pass for one id leave a single Fail with the detail of the second part.
void CheckReport::Add(const std::string& id, CheckOutcome outcome, std::string detail) {
  // Called only for its throw: an unknown id is refused before the listener hears of it or
  // anything is stored.
  RuleOf(id);
  // The listener gets the part as reported, even if merging then discards it. This must come
  // before the branches below, which move `detail` away.
  if (listener_) listener_(id, outcome, detail);
  const double now = Now();
  // Zero means that nothing was reported yet, so the very first check gets a time of 0 seconds.
  if (lastMark_ == 0) lastMark_ = now;
  // A check may be reported in parts (light and dark, each value): the
  // first fail or skip wins over passes; a fail wins over not run.
  for (CheckResult& result : results_) {
    if (result.id != id) continue;
    // Once a check is not run, only a failing part replaces that; passes and skips are ignored,
    // and the first reason stays.
    if (result.outcome == CheckOutcome::NotRun) {
      if (outcome == CheckOutcome::Fail) {
        result.outcome = outcome;
        result.detail = std::move(detail);
      }
    } else if (outcome == CheckOutcome::NotRun) {
      // Not run replaces a pass or a skip, but a failure already seen is kept with its detail.
      if (result.outcome != CheckOutcome::Fail) {
        result.outcome = outcome;
        result.detail = std::move(detail);
      }
    } else if (result.outcome == CheckOutcome::Skip && outcome != CheckOutcome::Skip) {
      // A part that was really tested, pass or fail, replaces an earlier skip. The other way
      // round, a skip arriving after a pass matches no branch and changes nothing.
      result.outcome = outcome;
      result.detail = std::move(detail);
    } else if (outcome == CheckOutcome::Fail && result.outcome != CheckOutcome::Fail) {
      // The first failure turns a pass into a fail. A second failure leaves the first detail in
      // place.
      result.outcome = outcome;
      result.detail = std::move(detail);
    } else if (outcome == result.outcome && outcome == CheckOutcome::Pass && !detail.empty()) {
      // Details of several passes are collected: "1 s" and then "3 s" become "1 s; 3 s".
      result.detail += (result.detail.empty() ? "" : "; ") + detail;
    }
    return;
  }
  // The time of a check runs from the previous new id to its own first part. Merged parts return
  // before the mark moves, so their time counts towards the next new id: new ids at 10.0 and 12.5,
  // a merged part at 13.0 and a new id at 14.0 give the last one 1.5 seconds.
  results_.push_back({id, outcome, std::move(detail), now - lastMark_});
  lastMark_ = now;
}

void CheckReport::Pass(const std::string& id, std::string detail) {
  Add(id, CheckOutcome::Pass, std::move(detail));
}

void CheckReport::Fail(const std::string& id, const std::string& expected,
                       const std::string& actual) {
  Add(id, CheckOutcome::Fail, "expected " + expected + "; actual " + actual);
}

// A skip for an id that has a result is dropped here, before Add, so the listener is not told of
// it either.
void CheckReport::Skip(const std::string& id, std::string why) {
  if (!Has(id)) Add(id, CheckOutcome::Skip, std::move(why));
}

void CheckReport::NotRun(const std::string& id, std::string why) {
  Add(id, CheckOutcome::NotRun, std::move(why));
}

// Takes any outcome straight to Add, so a recorded skip, unlike one given to Skip, reaches the
// listener and the merge even when the id has a result.
void CheckReport::Record(const std::string& id, CheckOutcome outcome, std::string detail) {
  Add(id, outcome, std::move(detail));
}

// A pass made here carries no detail; both texts are used only for a fail.
void CheckReport::Expect(const std::string& id, bool ok, const std::string& expected,
                         const std::string& actual) {
  if (ok) Pass(id);
  else Fail(id, expected, actual);
}

// Matches the whole group name, so only that group is filled in, and later groups are left alone.
// Results already reported keep their outcome; an empty group covers the entire catalogue.
void CheckReport::SkipRemaining(const std::string& group, const std::string& why) {
  for (const CheckRule& rule : CheckCatalogue())
    if ((group.empty() || group == rule.group) && !Has(rule.id)) Skip(rule.id, why);
}

// True for any outcome, a skip or not run included; use Passed to know whether the check
// succeeded.
bool CheckReport::Has(const std::string& id) const {
  return std::any_of(results_.begin(), results_.end(),
                     [&](const CheckResult& r) { return r.id == id; });
}

// Looks at the merged outcome, so one failing part makes this false even if other parts passed.
bool CheckReport::Passed(const std::string& id) const {
  return std::any_of(results_.begin(), results_.end(), [&](const CheckResult& r) {
    return r.id == id && r.outcome == CheckOutcome::Pass;
  });
}

// Counts ids, not reported parts. Each result has exactly one outcome, so the four counts add up
// to results_.size(), the number of tests in the JUnit file.
int CheckReport::Count(CheckOutcome outcome) const {
  return static_cast<int>(std::count_if(results_.begin(), results_.end(),
                                        [&](const CheckResult& r) { return r.outcome == outcome; }));
}

// Returns copies, which stay valid when the report grows. Checks without a result are left out
// rather than listed as skipped.
std::vector<CheckResult> CheckReport::Ordered() const {
  std::vector<CheckResult> ordered;
  for (const CheckRule& rule : CheckCatalogue())
    for (const CheckResult& result : results_)
      if (result.id == rule.id) ordered.push_back(result);
  return ordered;
}

void CheckReport::WriteText(std::ostream& out, const std::string& subject) const {
  out << "Conformance of " << subject << "\n";
  std::string group;
  // `group` starts empty and is carried from one result to the next, so the first result prints
  // its heading and later ones only where the group changes.
  for (const CheckResult& result : Ordered()) WriteResult(out, result, group);
  out << "\n" << Summary() << "\n";
}

// Static, with the heading state held by the caller, so results can also be printed one at a time
// without a report.
void CheckReport::WriteResult(std::ostream& out, const CheckResult& result, std::string& group) {
  const CheckRule& rule = RuleOf(result.id);
  if (group != rule.group) {
    group = rule.group;
    out << "\n[" << group << "]\n";
  }
  out << "  " << OutcomeWord(result.outcome) << "  " << result.id << "  " << rule.rule << "\n";
  // Reasons for a fail, skip or not run stand on a line of their own; the detail of a pass is put
  // in parentheses as a side note.
  if (!result.detail.empty() && result.outcome != CheckOutcome::Pass)
    out << "        " << result.detail << "\n";
  else if (!result.detail.empty())
    out << "        (" << result.detail << ")\n";
}

// The pointer leads into results_, so it is good only until another id is added, when the vector
// may move its elements.
const CheckResult* CheckReport::Find(const std::string& id) const {
  for (const CheckResult& result : results_)
    if (result.id == id) return &result;
  return nullptr;
}

std::string CheckReport::Summary() const {
  std::string text = std::to_string(Count(CheckOutcome::Pass)) + " passed, " +
                     std::to_string(Count(CheckOutcome::Fail)) + " failed, " +
                     std::to_string(Count(CheckOutcome::Skip)) + " skipped";
  // Not run is mentioned only when it occurred, so an ordinary run reads like "60 passed, 1
  // failed, 2 skipped".
  if (Count(CheckOutcome::NotRun) > 0)
    text += ", " + std::to_string(Count(CheckOutcome::NotRun)) + " not run";
  return text;
}

// Maps the outcomes to JUnit's terms: a fail is a failure and not run is an error, which keeps a
// broken rule apart from a check that could not be carried out. `seconds` is the time of the whole
// run, given by the caller, not the sum of the cases.
void CheckReport::WriteJUnit(std::ostream& out, const std::string& subject, double seconds) const {
  char time[32];
  std::snprintf(time, sizeof time, "%.3f", seconds);
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out << "<testsuites name=\"ambrel-conform\" tests=\"" << results_.size() << "\" failures=\""
      << Count(CheckOutcome::Fail) << "\" errors=\"" << Count(CheckOutcome::NotRun)
      << "\" skipped=\"" << Count(CheckOutcome::Skip)
      << "\" time=\"" << time << "\">\n";
  // There is just one suite, so it repeats the totals of the enclosing element.
  out << "  <testsuite name=\"" << XmlEscape(subject) << "\" tests=\"" << results_.size()
      << "\" failures=\"" << Count(CheckOutcome::Fail) << "\" errors=\""
      << Count(CheckOutcome::NotRun) << "\" skipped=\""
      << Count(CheckOutcome::Skip) << "\" time=\"" << time << "\">\n";
  for (const CheckResult& result : Ordered()) {
    const CheckRule& rule = RuleOf(result.id);
    char caseTime[32];
    std::snprintf(caseTime, sizeof caseTime, "%.3f", result.seconds);
    out << "    <testcase classname=\"conform." << XmlEscape(rule.group) << "\" name=\""
        << XmlEscape(result.id + " " + rule.rule) << "\" time=\"" << caseTime << "\"";
    // A passed case is closed at once, so its detail appears in the text report but not in the
    // XML.
    if (result.outcome == CheckOutcome::Pass) {
      out << "/>\n";
      continue;
    }
    out << ">\n";
    if (result.outcome == CheckOutcome::Fail)
      out << "      <failure message=\"" << XmlEscape(result.detail) << "\">"
          << XmlEscape(result.id + ": " + result.detail) << "</failure>\n";
    else if (result.outcome == CheckOutcome::NotRun)
      out << "      <error type=\"not run\" message=\"" << XmlEscape(result.detail) << "\">"
          << XmlEscape(result.id + ": " + result.detail) << "</error>\n";
    else
      out << "      <skipped message=\"" << XmlEscape(result.detail) << "\"/>\n";
    out << "    </testcase>\n";
  }
  out << "  </testsuite>\n</testsuites>\n";
}

}  // namespace ambrel::conform
