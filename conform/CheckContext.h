// What every group of checks works with: the options, the report, the
// ledger of every call and the run's clock and time budget; and the checks
// over every call, which the supervisor reports. Main thread only.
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

// The checks over every call (XCH-02 .. XCH-07), and the ledger's faults
// of each.
const std::vector<CheckId>& EveryCallChecks();
std::vector<std::string>* LedgerFaults(ExchangeLedger& ledger, CheckId id);
const std::vector<std::string>* LedgerFaults(const ExchangeLedger& ledger, CheckId id);
// XCH-02 .. XCH-07 from the ledger.
void ReportEveryCallChecks(CheckContext& context);

}  // namespace ambrel::conform
