// XCH-01, ERR-* and KEY-01: the default answer, the raised failure and the
// integer forms of a keyword; and the checks over every call, from the
// ledger (XCH-02 .. XCH-07).
#include "conform/CheckContext.h"
#include "conform/CheckSteps.h"
#include "conform/StepRun.h"
#include "conform/Text.h"

namespace ambrel::conform {
namespace {

const std::vector<std::string> kDefaultAnswer = {"FAILED", "FAILED Command not implemented", "0"};

// Both ways of not returning normally are ruled out before the answer's text is compared.
bool IsDefaultAnswer(const WatchedCall& answer) {
  return !answer.raised && !answer.unwound && answer.lineCount == 3 &&
         answer.lines == kDefaultAnswer;
}

// Here calls is the number of calls the check could judge, which may be fewer than were sent. Two
// faults in 40 calls read "2 of 40 calls, first: " and the first fault.
void FromLedger(CheckReport& report, CheckId id, const std::vector<std::string>& faults,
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

// The order matters: an unknown command, two calls that should raise, then the unknown command
// again, to show that a raised failure leaves the next exchange unharmed. The keyword forms come
// last and are compared with a plain "CCD#=1".
StepEnd RunExchangeStep(StepRun& run) {
  CheckReport& report = run.report;
  PluginSession& session = run.Plugin();
  const WatchedCall unknown = session.Ask("NoSuchCommand", {"CCD#=1"});
  report.Expect(CheckId::XCH_01, IsDefaultAnswer(unknown), "LineCount 3 " + JoinQuoted(kDefaultAnswer),
                unknown.Describe());

  // "CCDStatus" reads "CCD#" before it looks at anything else.
  const WatchedCall missing = session.Ask("CCDStatus");
  report.Expect(CheckId::ERR_01, missing.raised, "the host failure raised", missing.Describe());
  // The message exists only if a failure was raised; otherwise ERR-02 is marked as not run, so one
  // cause is not counted as two failures.
  if (missing.raised)
    report.Expect(CheckId::ERR_02, missing.message == "DLL Error : Keyword \"CCD#\" not found",
                  Quote("DLL Error : Keyword \"CCD#\" not found"), Quote(missing.message));
  else
    report.NotRun(CheckId::ERR_02, "not run: no failure was raised (ERR-01)");

  // 3 is the first integer past the maximum of 2. The message is compared whole, down to the two
  // blanks before "Max".
  const WatchedCall range = session.Ask("CCDStatus", {"CCD#=3"});
  const std::string rangeMessage =
      "DLL Error : Keyword \"CCD#\", value out of range : 3 not in Min=1.0  Max=2.0";
  report.Expect(CheckId::ERR_03, range.raised && range.message == rangeMessage,
                "raised " + Quote(rangeMessage), range.Describe());

  const WatchedCall next = session.Ask("NoSuchCommand");
  report.Expect(CheckId::ERR_04, IsDefaultAnswer(next), "the default answer", next.Describe());

  // The grammar's other integer forms of 1, each answered as the decimal one.
  const WatchedCall plain = session.Ask("CCDStatus", {"CCD#=1"});
  // Without an answer to the decimal form there is nothing to compare the others with.
  if (plain.raised || plain.unwound) {
    report.NotRun(CheckId::KEY_01, "not run: \"CCDStatus CCD#=1\" was not answered: " + plain.Describe());
    return StepEnd::Built();
  }
  for (const char* form : {"$1", "0x1", "X1", "+$1", "+1", "01"}) {
    const WatchedCall a = session.Ask("CCDStatus", {std::string("CCD#=") + form});
    // The whole answer has to match, count and lines, so a form read as another number shows as
    // soon as its answer differs.
    const bool same = !a.raised && !a.unwound && a.lineCount == plain.lineCount && a.lines == plain.lines;
    report.Expect(CheckId::KEY_01, same, "CCD#=" + std::string(form) + " read as 1: " + plain.Describe(),
                  a.Describe());
  }
  return StepEnd::Built();
}

// The checks judged from the ledger. A new one also needs its case in LedgerFaults and its report
// in ReportEveryCallChecks.
const std::vector<CheckId>& EveryCallChecks() {
  static const std::vector<CheckId> ids = {CheckId::XCH_02, CheckId::XCH_03, CheckId::XCH_04, CheckId::XCH_05,
                                           CheckId::XCH_06, CheckId::XCH_07};
  return ids;
}

// Forwards to the const overload so that the mapping is written once. Casting const away is valid
// because the ledger came in as non-const.
std::vector<std::string>* LedgerFaults(ExchangeLedger& ledger, CheckId id) {
  return const_cast<std::vector<std::string>*>(LedgerFaults(static_cast<const ExchangeLedger&>(ledger), id));
}

// Points into the ledger itself, so the result lasts only as long as the ledger. An id that is not
// an every-call check gives null, which callers have to expect.
const std::vector<std::string>* LedgerFaults(const ExchangeLedger& ledger, CheckId id) {
  switch (id) {
    case CheckId::XCH_02: return &ledger.badStatusWord;
    case CheckId::XCH_03: return &ledger.badLineCount;
    case CheckId::XCH_04: return &ledger.overruns;
    case CheckId::XCH_05: return &ledger.unbalanced;
    case CheckId::XCH_06: return &ledger.crashes;
    case CheckId::XCH_07: return &ledger.floatingPointChanged;
    default: return nullptr;
  }
}

// Turns what the ledger gathered over the run into verdicts, so it belongs after the last call.
// XCH-03, XCH-04 and XCH-06 are judged over all calls, the other three over those that left
// something to read: with 40 calls and 38 stack balances, a clean XCH-05 reports 38.
void ReportEveryCallChecks(CheckContext& context) {
  const ExchangeLedger& ledger = context.ledger;
  CheckReport& report = context.report;
  // With no calls the fault lists are empty too, and several checks below would pass without
  // having seen anything.
  if (ledger.calls == 0) {
    report.NotRunRemaining("every call", "not run: no command was sent");
    return;
  }
  // A check over calls none of which left what it reads has checked nothing.
  if (ledger.statusesRead == 0)
    report.Fail(CheckId::XCH_02, "\"SUCCES\" or \"FAILED\" in line 1 of the answers",
                "none of the " + std::to_string(ledger.calls) + " calls wrote an answer");
  else
    FromLedger(report, CheckId::XCH_02, ledger.badStatusWord, ledger.statusesRead, "\"SUCCES\" or \"FAILED\"");
  FromLedger(report, CheckId::XCH_03, ledger.badLineCount, ledger.calls, "LineCount 1..18");
  FromLedger(report, CheckId::XCH_04, ledger.overruns, ledger.calls, "every line within its buffer");
  if (ledger.balancesRead == 0)
    report.Fail(CheckId::XCH_05, "the stack as before each call",
                "none of the " + std::to_string(ledger.calls) + " calls returned to be compared");
  else
    FromLedger(report, CheckId::XCH_05, ledger.unbalanced, ledger.balancesRead, "the stack as before each call");
  // A crash is a result in itself, so this check needs no count of readings and takes every call.
  FromLedger(report, CheckId::XCH_06, ledger.crashes, ledger.calls, "no exception but the host failure");
  if (ledger.floatingPointRead == 0)
    report.Fail(CheckId::XCH_07, "the host's floating-point settings as before each call",
                "none of the calls returned to be compared");
  else
    FromLedger(report, CheckId::XCH_07, ledger.floatingPointChanged, ledger.floatingPointRead,
               "the host's floating-point settings (0x1332, MXCSR 0x1900) as before each call");
}

}  // namespace ambrel::conform
