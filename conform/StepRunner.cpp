#include "conform/StepRunner.h"

#include "conform/CheckPlan.h"
#include "conform/StepRun.h"

#include <map>
#include <optional>

namespace ambrel::conform {
namespace {

// The steps of one worker, as they end.
class StepRunner {
public:
  explicit StepRunner(CheckContext& context) : run_(context) {}

  void RunAll() {
    for (const CheckStep& step : CheckSteps()) {
      if (step.load == StepLoad::Own) EndSharedLoad();
      if (!run_.context.Enter(step.name)) {
        ends_[step.name] = StepEnd::Lost("not reached");
        continue;
      }
      const StepEnd end = Carry(step);
      for (CheckId id : step.checks) {
        if (run_.report.Has(id)) continue;
        if (end.chosen) run_.report.Skip(id, end.why);
        else run_.report.NotRun(id, "not run: " + (end.built ? std::string("not reached") : end.why));
      }
      ends_[step.name] = end;
    }
    EndSharedLoad();
  }

private:
  StepEnd Carry(const CheckStep& step) {
    for (const char* need : step.needs) {
      const auto end = ends_.find(need);
      if (end == ends_.end()) return StepEnd::Lost("not reached");
      if (!end->second.built) return end->second;
    }
    if (step.timed && run_.context.clock.OverBudget()) return StepEnd::Spared("the time budget is used up");
    // The first step on the shared load is the one that reports a load
    // that cannot be used; the others then have nothing to call.
    const bool first = &step == &CheckSteps().front();
    if (step.load == StepLoad::Shared && !SharedLoad() && !first)
      return StepEnd::Lost("the plug-in or its exports are missing");
    return step.run(run_);
  }

  // The shared load, loaded on first use; false when it cannot be used
  // (the exports step has said why).
  bool SharedLoad() {
    if (!shared_) {
      shared_.emplace(run_.context.options.plugin, run_.context.ledger);
      run_.plugin = &*shared_;
    }
    return shared_->Loaded() && shared_->HasExports();
  }

  // The camera closed whatever came before, and the shared load unloaded.
  void EndSharedLoad() {
    if (!shared_) return;
    if (run_.session.open) shared_->Ask("CLOSE_Driver");
    run_.session.open = false;
    run_.plugin = nullptr;
    shared_.reset();
  }

  StepRun run_;
  std::optional<PluginSession> shared_;
  std::map<std::string, StepEnd> ends_;
};

}  // namespace

void RunSteps(CheckContext& context) { StepRunner(context).RunAll(); }

}  // namespace ambrel::conform
