// The checks of a run and their results: each check has an id, a one-line
// rule of the protocol and a result: pass; fail with expected and actual;
// a warning, likewise, for a rule of warning severity; skipped with the
// reason (a choice of the command line, or a check that does not apply to
// this plug-in); not run with the reason, when an earlier failure, or a
// hang, exit or crash of the plug-in, left it nothing to check. Written as
// readable text and as JUnit XML. Used by the checker's main thread only.
#pragma once

#include "conform/CheckCatalogue.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace ambrel::conform {

enum class CheckOutcome { Pass, Fail, Warn, Skip, NotRun };
const char* OutcomeWord(CheckOutcome outcome);

struct CheckResult {
  CheckId id = CheckId::DLL_01;
  CheckOutcome outcome = CheckOutcome::Pass;
  std::string detail;  // what was seen (pass), expected vs actual (fail, warn), why (skip, not run)
  double seconds = 0;
};

class CheckReport {
public:
  void Pass(CheckId id, std::string detail = {});
  void Fail(CheckId id, const std::string& expected, const std::string& actual);
  // A broken rule of warning severity (CheckRule::severity).
  void Warn(CheckId id, const std::string& expected, const std::string& actual);
  void Skip(CheckId id, std::string why);
  // Not run: an earlier failure, or the plug-in's hang, exit or crash, left
  // it nothing to check. `why` reads "not run: ..." in the reports.
  void NotRun(CheckId id, std::string why);
  // One part of a result as it was reported elsewhere (by a worker).
  void Record(CheckId id, CheckOutcome outcome, std::string detail);
  // Told of every part of a result as it is reported, before it is merged.
  void SetListener(std::function<void(CheckId, CheckOutcome, const std::string&)> listener) {
    listener_ = std::move(listener);
  }
  // A pass, or by the rule's severity a fail or a warning, by `ok`.
  void Expect(CheckId id, bool ok, const std::string& expected,
              const std::string& actual);
  // Skips every check of `group` (every group when empty) not reported yet.
  void SkipRemaining(const std::string& group, const std::string& why);
  // Marks every check of `group` (every group when empty) not reported
  // yet as not run.
  void NotRunRemaining(const std::string& group, const std::string& why);
  bool Has(CheckId id) const;
  bool Passed(CheckId id) const;

  const std::vector<CheckResult>& Results() const { return results_; }
  int Count(CheckOutcome outcome) const;
  // A check failed or was prevented from running.
  bool AnyFailed() const { return Count(CheckOutcome::Fail) + Count(CheckOutcome::NotRun) > 0; }

  // Results in catalogue order.
  std::vector<CheckResult> Ordered() const;
  // "n passed, n failed, n skipped" (and ", n with a warning", ", n not
  // run" when there are such).
  std::string Summary() const;
  void WriteText(std::ostream& out, const std::string& subject) const;
  // One result's lines of the text, after a "[group]" line when its group
  // differs from `group` (which then becomes it).
  static void WriteResult(std::ostream& out, const CheckResult& result, std::string& group);
  // The result of an id, or null.
  const CheckResult* Find(CheckId id) const;
  void WriteJUnit(std::ostream& out, const std::string& subject, double seconds) const;

private:
  void Add(CheckId id, CheckOutcome outcome, std::string detail);
  std::vector<CheckResult> results_;
  double lastMark_ = 0;
  std::function<void(CheckId, CheckOutcome, const std::string&)> listener_;
};

}  // namespace ambrel::conform
