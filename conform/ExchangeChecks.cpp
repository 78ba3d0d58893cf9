// XCH-01 and ERR-*: the default answer and the raised failure; and the
// checks over every call, from the ledger (XCH-02 .. XCH-06).
#include "conform/CheckContext.h"
#include "conform/Text.h"

namespace ambrel::conform {
namespace {

const std::vector<std::string> kDefaultAnswer = {"FAILED", "FAILED Command not implemented", "0"};

// Text alone does not decide: an answer with the right three lines still fails if the host failure
// was raised or another exception left the call.
bool IsDefaultAnswer(const WatchedCall& answer) {
  return !answer.raised && !answer.unwound && answer.lineCount == 3 &&
         answer.lines == kDefaultAnswer;
}

// Gives one id a single result for the whole run. No faults passes with the call count; otherwise
// the counts and the first fault are shown, so 2 faults in 40 calls read "2 of 40 calls, first:
// ...".
void FromLedger(CheckReport& report, const char* id, const std::vector<std::string>& faults,
                int calls, const std::string& expected) {
  if (faults.empty()) {
    report.Pass(id, std::to_string(calls) + " calls");
    return;
  }
  std::string actual = std::to_string(faults.size()) + " of " + std::to_string(calls) +
                       " calls, first: " + faults.front();
  report.Fail(id, expected, actual);
}

}  // namespace

// All four questions go to the same session, and their order matters: ERR-04 means something only
// after the two calls meant to fail.
void RunExchangeChecks(CheckContext& context, PluginSession& session) {
  CheckReport& report = context.report;
  const WatchedCall unknown = session.Ask("NoSuchCommand", {"CCD#=1"});
  report.Expect("XCH-01", IsDefaultAnswer(unknown), "LineCount 3 " + JoinQuoted(kDefaultAnswer),
                unknown.Describe());

  // "CCDStatus" reads "CCD#" before it looks at anything else.
  const WatchedCall missing = session.Ask("CCDStatus");
  report.Expect("ERR-01", missing.raised, "the host failure raised", missing.Describe());
  // Without a raised failure there is no message to compare, so ERR-02 is skipped and one fault is
  // not counted twice.
  if (missing.raised)
    report.Expect("ERR-02", missing.message == "DLL Error : Keyword \"CCD#\" not found",
                  Quote("DLL Error : Keyword \"CCD#\" not found"), Quote(missing.message));
  else
    report.Skip("ERR-02", "no failure was raised (ERR-01)");

  // 3 lies just above the maximum of 2. The message is compared character by character, so the
  // value without decimals, the limits with one and the two spaces before "Max" all count.
  const WatchedCall range = session.Ask("CCDStatus", {"CCD#=3"});
  const std::string rangeMessage =
      "DLL Error : Keyword \"CCD#\", value out of range : 3 not in Min=1.0  Max=2.0";
  report.Expect("ERR-03", range.raised && range.message == rangeMessage,
                "raised " + Quote(rangeMessage), range.Describe());

  // Asked again after the provoked failures, to show that the plug-in still answers normally once
  // a call was broken off.
  const WatchedCall next = session.Ask("NoSuchCommand");
  report.Expect("ERR-04", IsDefaultAnswer(next), "the default answer", next.Describe());
}

void ReportEveryCallChecks(CheckContext& context) {
  const ExchangeLedger& ledger = context.ledger;
  CheckReport& report = context.report;
  // With no calls the fault lists are empty too, and each check would pass on "0 calls"; they are
  // skipped instead.
  if (ledger.calls == 0) {
    report.SkipRemaining("every call", "no command was sent");
    return;
  }
  FromLedger(report, "XCH-02", ledger.badStatusWord, ledger.calls, "\"SUCCES\" or \"FAILED\"");
  FromLedger(report, "XCH-03", ledger.badLineCount, ledger.calls, "LineCount 1..18");
  FromLedger(report, "XCH-04", ledger.overruns, ledger.calls, "every line within its buffer");
  FromLedger(report, "XCH-05", ledger.unbalanced, ledger.calls, "the stack as before each call");
  FromLedger(report, "XCH-06", ledger.crashes, ledger.calls, "no exception but the host failure");
}

}  // namespace ambrel::conform
