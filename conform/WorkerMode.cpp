#include "conform/WorkerMode.h"

#include "conform/CheckContext.h"
#include "conform/StepRunner.h"
#include "conform/WorkerMessage.h"
#include "hostkit/WorkerGuard.h"

#include <algorithm>

namespace ambrel::conform {
namespace {

// Tells the supervisor of every call and of the faults the ledger took
// from it, so that the checks over every call see the calls of every worker.
class ChannelWatch : public CallWatch {
public:
  ChannelWatch(hostkit::ChannelWriter& out, const ExchangeLedger& ledger) : out_(out), ledger_(ledger) {}

  void Entering(const std::string& call) override {
    before_ = Sizes();
    SendMessage(out_, MessageKind::Call, {call});
  }

  void Returned() override {
    const Counts now = Sizes();
    for (std::size_t k = 0; k < EveryCallChecks().size(); ++k) {
      const CheckId id = EveryCallChecks()[k];
      const std::vector<std::string>& faults = *LedgerFaults(ledger_, id);
      for (std::size_t n = before_.faults[k]; n < now.faults[k]; ++n)
        SendMessage(out_, MessageKind::Fault, {NameOf(id), faults[n]});
    }
    SendMessage(out_, MessageKind::Returned,
              {std::to_string(now.calls - before_.calls),
               std::to_string(now.statuses - before_.statuses),
               std::to_string(now.balances - before_.balances),
               std::to_string(now.floatingPoint - before_.floatingPoint)});
    // A plug-in may have replaced the crash filter while it ran.
    hostkit::RenewCrashGuard();
  }

private:
  struct Counts {
    int calls = 0, statuses = 0, balances = 0, floatingPoint = 0;
    std::vector<std::size_t> faults;  // of each of EveryCallChecks()
  };
  Counts Sizes() const {
    Counts c;
    c.calls = ledger_.calls;
    c.statuses = ledger_.statusesRead;
    c.balances = ledger_.balancesRead;
    c.floatingPoint = ledger_.floatingPointRead;
    for (CheckId id : EveryCallChecks()) c.faults.push_back(LedgerFaults(ledger_, id)->size());
    return c;
  }

  hostkit::ChannelWriter& out_;
  const ExchangeLedger& ledger_;
  Counts before_;
};

bool Listed(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

int RunWorker(const ConformOptions& options, const WorkerOrders& orders) {
  hostkit::InstallCrashGuard(orders.channel);
  hostkit::EndWithSupervisor(orders.supervisor);
  hostkit::ChannelWriter out(orders.channel);
  CheckReport report;
  ExchangeLedger ledger;
  ChannelWatch watch(out, ledger);
  ledger.watch = &watch;
  report.SetListener([&](CheckId id, CheckOutcome outcome, const std::string& detail) {
    SendMessage(out, MessageKind::Result, {NameOf(id), OutcomeWord(outcome), detail});
  });
  CheckContext context{options, report, ledger, RunClock(options.timeBudget), {}};
  context.enter = [&](const char* step) {
    if (!Listed(orders.steps, step) && !Listed(orders.replay, step)) return false;
    SendMessage(out, MessageKind::Step, {step});
    return true;
  };

  RunSteps(context);
  SendMessage(out, MessageKind::End);
  return 0;
}

}  // namespace ambrel::conform
