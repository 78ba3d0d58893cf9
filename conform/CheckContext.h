// What every group of checks works with: the options, the report, the
// ledger of every call and the run's clock and time budget; and the entry
// points of the groups, in the order of a run. Main thread only.
#pragma once

#include "conform/CheckReport.h"
#include "conform/ConformOptions.h"
#include "conform/PluginSession.h"

#include <chrono>
#include <functional>

namespace ambrel::conform {

class RunClock {
public:
  explicit RunClock(double budgetSeconds) : budget_(budgetSeconds) {}
  double Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }
  // The time budget is used up (never without a budget).
  bool OverBudget() const { return budget_ > 0 && Elapsed() >= budget_; }

private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  double budget_;
};

struct CheckContext {
  const ConformOptions& options;
  CheckReport& report;
  ExchangeLedger& ledger;
  RunClock clock;
  // Whether the step of this name (conform/CheckPlan.h) is to be carried
  // out, told as it begins; every step when unset.
  std::function<bool(const char* step)> enter;
  bool Enter(const char* step) const { return !enter || enter(step); }
};

// DLL-*: false when nothing more can be checked.
bool RunExportChecks(CheckContext& context, PluginSession& session);
// XCH-01, ERR-*.
void RunExchangeChecks(CheckContext& context, PluginSession& session);
// LST, OPN, DSC, MOD, TDI, TMP, SHT, ABT, EXP, RDO, CLS.
void RunSessionChecks(CheckContext& context, PluginSession& session);
// LNG-*, on a load of their own.
void RunLanguageChecks(CheckContext& context);
// CYC-*, on loads of their own.
void RunCycleChecks(CheckContext& context);
// XCH-02 .. XCH-06 from the ledger.
void ReportEveryCallChecks(CheckContext& context);

}  // namespace ambrel::conform
