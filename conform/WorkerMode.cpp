/*
 * Carries out the ordered steps in one process and sends what happens down the channel as it
 * happens. RunWorker first sets up the guards, then links three parts: the ledger calls the watch
 * around plug-in calls, the report calls a listener for results, and the context's enter function
 * decides whether a step runs. The check functions know nothing of the channel. The End message
 * goes out last, once all the steps have returned.
 */
#include "conform/WorkerMode.h"

#include "conform/CheckContext.h"
#include "conform/CheckPlan.h"
#include "conform/WorkerChannel.h"
#include "conform/WorkerGuard.h"

#include <algorithm>

namespace ambrel::conform {
namespace {

// Tells the supervisor of every call and of the faults the ledger took
// from it, so that the checks over every call see the calls of every worker.
class ChannelWatch : public CallWatch {
public:
  ChannelWatch(ChannelWriter& out, const ExchangeLedger& ledger) : out_(out), ledger_(ledger) {}

  void Entering(const std::string& call) override {
    // The sizes before the call are the baseline from which Returned works out what this one call
    // added.
    before_ = Sizes();
    out_.Send(MessageKind::Call, {call});
  }

  void Returned() override {
    const Counts now = Sizes();
    // In the same order as faults[] in Sizes, since index k pairs the two.
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {
        {"XCH-02", &ledger_.badStatusWord}, {"XCH-03", &ledger_.badLineCount},
        {"XCH-04", &ledger_.overruns},      {"XCH-05", &ledger_.unbalanced},
        {"XCH-06", &ledger_.crashes}};
    // Sends just the entries this call added: with 2 bad status words before and 3 after, only
    // entry 2 goes out, as XCH-02. The faults go before the Returned message, so the reader has
    // them when the call is reported over.
    for (std::size_t k = 0; k < 5; ++k)
      for (std::size_t n = before_.faults[k]; n < now.faults[k]; ++n)
        out_.Send(MessageKind::Fault, {lists[k].first, (*lists[k].second)[n]});
    // Differences, not totals: calls going from 12 to 13 sends "1", so counts from several workers
    // can be added up.
    out_.Send(MessageKind::Returned,
              {std::to_string(now.calls - before_.calls),
               std::to_string(now.statuses - before_.statuses),
               std::to_string(now.balances - before_.balances)});
    // A plug-in may have replaced the crash filter while it ran.
    RenewCrashGuard();
  }

private:
  struct Counts {
    int calls = 0, statuses = 0, balances = 0;
    std::size_t faults[5] = {0, 0, 0, 0, 0};
  };
  Counts Sizes() const {
    Counts c;
    c.calls = ledger_.calls;
    c.statuses = ledger_.statusesRead;
    c.balances = ledger_.balancesRead;
    c.faults[0] = ledger_.badStatusWord.size();
    c.faults[1] = ledger_.badLineCount.size();
    c.faults[2] = ledger_.overruns.size();
    c.faults[3] = ledger_.unbalanced.size();
    c.faults[4] = ledger_.crashes.size();
    return c;
  }

  ChannelWriter& out_;
  const ExchangeLedger& ledger_;
  Counts before_;
};

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

int RunWorker(const ConformOptions& options, const WorkerOrders& orders) {
  InstallCrashGuard(orders.channel);
  EndWithSupervisor(orders.supervisor);
  ChannelWriter out(orders.channel);
  CheckReport report;
  ExchangeLedger ledger;
  ChannelWatch watch(out, ledger);
  // Must be set before the first plug-in call, or that call goes unreported.
  ledger.watch = &watch;
  report.SetListener([&](const std::string& id, CheckOutcome outcome, const std::string& detail) {
    out.Send(MessageKind::Result, {id, OutcomeWord(outcome), detail});
  });
  CheckContext context{options, report, ledger, RunClock(options.timeBudget), {}};
  // A step named in neither list returns false and sends nothing. The Step message goes out before
  // the step's work, so a crash within it can be laid to that step.
  context.enter = [&](const char* step) {
    if (!Listed(orders.steps, step) && !Listed(orders.replay, step)) return false;
    out.Send(MessageKind::Step, {step});
    return true;
  };

  // The steps on the first load: the exports, the exchange and the session.
  bool onFirstLoad = false;
  for (const CheckStep& step : CheckSteps()) {
    // The steps from "language" on do not use the session loaded below, so they alone must not
    // cause that load.
    if (std::string(step.name) == "language") break;
    onFirstLoad = onFirstLoad || Listed(orders.steps, step.name) || Listed(orders.replay, step.name);
  }
  if (onFirstLoad) {
    const bool exports = context.Enter("exports");
    PluginSession session(options.plugin, ledger);
    // Without the "exports" step its checks are skipped, but the later steps still need a loaded
    // plug-in that has its exports.
    const bool usable =
        exports ? RunExportChecks(context, session) : session.Loaded() && session.HasExports();
    if (usable) {
      if (context.Enter("exchange")) RunExchangeChecks(context, session);
      RunSessionChecks(context, session);
    }
  }
  if (context.Enter("language")) RunLanguageChecks(context);
  if (context.Enter("cycles")) RunCycleChecks(context);
  out.Send(MessageKind::End);
  return 0;
}

}  // namespace ambrel::conform
