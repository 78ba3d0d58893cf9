#include "conform/Supervisor.h"

#include "conform/CheckContext.h"
#include "conform/CheckPlan.h"
#include "conform/LiveReport.h"
#include "platform/Threads.h"
#include "conform/Text.h"
#include "conform/WorkerMessage.h"
#include "hostkit/WorkerChannel.h"
#include "hostkit/WorkerProcess.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>

namespace ambrel::conform {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps the limits right when the system time is changed during a run.
double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", s);
  return text;
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// An exit status as a person reads it: small ones in decimal, exception
// codes (which a process that died of one ends with) in hexadecimal.
std::string ExitStatus(uint32_t code) {
  return code < 0x10000 ? std::to_string(code) : Hex(code);
}

std::optional<CheckOutcome> OutcomeOfWord(const std::string& word) {
  for (CheckOutcome outcome :
       {CheckOutcome::Pass, CheckOutcome::Fail, CheckOutcome::Warn, CheckOutcome::Skip, CheckOutcome::NotRun})
    if (word == OutcomeWord(outcome)) return outcome;
  return std::nullopt;
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}


// Only Pending steps are given to a worker to run, and only Done ones may be replayed for a later
// worker. Nothing sets a step back to Pending once Run has begun, which is what makes Run's loop
// come to an end.
enum class StepState { Pending, Done, Lost, Blocked, Skipped };

// What one worker has said so far.
struct WorkerState {
  std::vector<std::string> run, replay;
  const CheckStep* step = nullptr;  // the step it is in
  std::string call;                 // the call in progress, or empty
  std::string lastCall;             // the last call that returned
  std::optional<CheckId> lastReported;  // the last check of `step` it reported
  // Means something only while `call` is not empty. It is the time the supervisor read the
  // message, not the time the worker made the call.
  Clock::time_point callStart = Clock::now();
  // Renewed by any bytes on the channel, even a part of a message.
  Clock::time_point lastWord = Clock::now();
  bool ended = false;
  bool crashed = false;
  // Filled in by the worker's own Crash message; read only when `crashed` is set.
  uint32_t crashCode = 0, crashAddress = 0;
  bool crashOnMain = false;
};

// Why a worker did not finish its steps.
struct Loss {
  // `expected` and `actual` stay empty when `outOfTime` is set, since Lose then fails no check and
  // uses `brief` alone.
  std::string expected;
  std::string actual;
  std::string brief;        // for the checks that could not run
  bool stopAll = false;     // nothing sensible remains
  bool outOfTime = false;   // the run's time budget ran out: nothing failed, the rest is cut
};

class Supervisor {
public:
  // live_ is built on report_, so report_ has to stay declared before it. The options are held by
  // reference and must outlive the supervisor.
  Supervisor(const ConformOptions& options, std::ostream& console)
      : options_(options),
        live_(report_, console, options.junitPath, Utf8(options.plugin)),
        clock_(options.timeBudget) {}

  int Run();

private:
  void RunWorker(const std::vector<std::string>& run, const std::vector<std::string>& replay);
  void Handle(const WorkerMessage& message, WorkerState& worker);
  void EndStep(const WorkerState& worker);
  // The worker's steps before `step` that it did not enter are over too.
  void PassedOver(const WorkerState& worker, const CheckStep& step);
  Loss Describe(const WorkerState& worker, bool hung, bool silent, bool closed, uint32_t exitCode) const;
  void Lose(const Loss& loss, const WorkerState& worker);
  std::vector<std::string> WorkerArguments(const std::vector<std::string>& run,
                                           const std::vector<std::string>& replay) const;
  // A call begun just before the budget ends still gets its full call limit: a budget of 60 s and
  // a limit of 5 s give 65 s. It has no meaning without a budget, so the caller tests timeBudget >
  // 0 first.
  double HardLimit() const { return options_.timeBudget + options_.callLimit; }

  const ConformOptions& options_;
  CheckReport report_;
  ExchangeLedger ledger_;
  LiveReport live_;
  RunClock clock_;
  // Keyed by step name, and shared by all workers of the run.
  std::map<std::string, StepState> states_;
  bool loadedOnce_ = false;  // some worker loaded the plug-in and got back
  // Set when no further worker may start; Run still completes and writes the report.
  bool stopped_ = false;
};

int Supervisor::Run() {
  live_.Begin();
  for (const CheckStep& step : CheckSteps()) states_[step.name] = StepState::Pending;
  int workers = 0;
  while (!stopped_) {
    std::vector<std::string> run;
    for (const CheckStep& step : CheckSteps())
      if (states_[step.name] == StepState::Pending) run.push_back(step.name);
    if (run.empty()) break;
    // The first worker always starts (the exports are checked on any
    // budget); a fresh one only while time remains.
    if (workers++ > 0 && clock_.OverBudget()) {
      for (const std::string& name : run) {
        for (CheckId id : StepNamed(name)->checks) report_.Skip(id, "the time budget is used up");
        states_[name] = StepState::Skipped;
        live_.Show(StepNamed(name)->checks, clock_.Elapsed());
      }
      break;
    }
    // The state-building steps done before that the steps to run need.
    std::vector<std::string> replay;
    for (const CheckStep& step : CheckSteps()) {
      if (!step.replayable || states_[step.name] != StepState::Done) continue;
      for (const std::string& name : run)
        if (StepNeeds(*StepNamed(name), step) && !Contains(replay, step.name)) replay.push_back(step.name);
    }
    RunWorker(run, replay);
  }

  if (stopped_ && ledger_.calls == 0)
    for (const CheckRule& rule : CheckCatalogue())
      if (!StepOf(rule.id)) report_.NotRun(rule.id, "not run: the run stopped before any call was made");
  CheckContext context{options_, report_, ledger_, clock_, {}};
  ReportEveryCallChecks(context);
  for (const CheckRule& rule : CheckCatalogue())
    if (!report_.Has(rule.id)) report_.NotRun(rule.id, "not run: no result came from the worker");
  if (!live_.Finish(clock_.Elapsed())) {
    std::fprintf(stderr, "ambrel-conform: cannot write %s\n", options_.junitPath.c_str());
    return kExitBadCommandLine;
  }
  return report_.AnyFailed() ? kExitFailed : kExitPassed;
}

std::vector<std::string> Supervisor::WorkerArguments(const std::vector<std::string>& run,
                                                     const std::vector<std::string>& replay) const {
  std::vector<std::string> arguments = {Utf8(options_.plugin),
                                        "--max-exposure", RealText(options_.maxExposure),
                                        "--tolerance", RealText(options_.tolerance),
                                        "--cycles", std::to_string(options_.cycles),
                                        "--ccd", std::to_string(options_.ccd),
                                        "--worker-steps", JoinNames(run)};
  if (options_.noCooling) arguments.push_back("--no-cooling");
  // The worker gets only what is left of the budget. The first worker starts on any budget, so the
  // remainder can be zero or less: 60 s with 61 s elapsed gives -1, which is raised to 0.001
  // because a budget of 0 counts as none.
  if (options_.timeBudget > 0) {
    arguments.push_back("--time-budget");
    arguments.push_back(RealText(std::max(0.001, options_.timeBudget - clock_.Elapsed())));
  }
  if (!replay.empty()) {
    arguments.push_back("--worker-replay");
    arguments.push_back(JoinNames(replay));
  }
  return arguments;
}

void Supervisor::RunWorker(const std::vector<std::string>& run, const std::vector<std::string>& replay) {
  WorkerState worker;
  worker.run = run;
  worker.replay = replay;
  worker.step = StepNamed(run.front());
  hostkit::WorkerProcess process;
  std::string error;
  if (!process.Start(hostkit::OwnProgramPath(), WorkerArguments(run, replay), error)) {
    live_.Note("the worker cannot be started (" + error + "): nothing can be checked");
    for (const std::string& name : run) {
      for (CheckId id : StepNamed(name)->checks) report_.NotRun(id, "not run: the worker could not be started");
      states_[name] = StepState::Blocked;
    }
    stopped_ = true;
    return;
  }
  const double silenceLimit = std::max(options_.callLimit, 10.0);
  hostkit::MessageReader reader;
  bool hung = false, silent = false, closed = false, outOfTime = false;
  for (;;) {
    std::string bytes;
    const hostkit::WorkerProcess::Read read = process.ReadChannel(bytes);
    if (!bytes.empty()) {
      reader.Feed(bytes.data(), bytes.size());
      hostkit::ChannelMessage message;
      while (!worker.ended && reader.Next(message)) Handle(ReadMessage(message), worker);
      worker.lastWord = Clock::now();
    }
    if (worker.ended) break;
    if (read == hostkit::WorkerProcess::Read::Closed) {
      closed = true;
      break;
    }
    if (read == hostkit::WorkerProcess::Read::Data) continue;
    if (!worker.call.empty() && Since(worker.callStart) > options_.callLimit) hung = true;
    else if (worker.call.empty() && Since(worker.lastWord) > silenceLimit) silent = true;
    else if (options_.timeBudget > 0 && clock_.Elapsed() > HardLimit()) outOfTime = true;
    if (hung || silent || outOfTime) break;
    platform::SleepMs(10);
  }

  hostkit::WorkerEnd end;
  // It ends by itself: given a moment before it is stopped.
  if (worker.ended || closed) process.WaitEnded(2000, end);
  process.Stop();
  if (closed) process.Ended(end);
  const uint32_t exitCode = end.code;

  if (worker.ended) {
    EndStep(worker);
    for (const std::string& name : run) {
      if (states_[name] != StepState::Pending) continue;
      states_[name] = StepState::Done;
      live_.Show(StepNamed(name)->checks, clock_.Elapsed());
    }
    return;
  }
  if (outOfTime) {
    Loss loss;
    loss.outOfTime = true;
    loss.brief = "the time budget of " + Seconds(options_.timeBudget) + " and one call limit ran out" +
                 (worker.call.empty() ? std::string() : " during " + worker.call);
    Lose(loss, worker);
    return;
  }
  Lose(Describe(worker, hung, silent, closed, exitCode), worker);
}

void Supervisor::Handle(const WorkerMessage& message, WorkerState& worker) {
  switch (message.kind) {
    case MessageKind::Step: {
      const CheckStep* step = StepNamed(message.Field(0));
      if (!step) return;
      EndStep(worker);
      PassedOver(worker, *step);
      worker.step = step;
      worker.lastReported.reset();
      return;
    }
    case MessageKind::Call:
      worker.call = message.Field(0);
      worker.callStart = Clock::now();
      return;
    case MessageKind::Returned:
      ledger_.calls += std::atoi(message.Field(0).c_str());
      ledger_.statusesRead += std::atoi(message.Field(1).c_str());
      ledger_.balancesRead += std::atoi(message.Field(2).c_str());
      ledger_.floatingPointRead += std::atoi(message.Field(3).c_str());
      if (worker.call == "loading the plug-in") loadedOnce_ = true;
      worker.lastCall = worker.call;
      worker.call.clear();
      return;
    case MessageKind::Fault: {
      const auto id = CheckNamed(message.Field(0));
      std::vector<std::string>* list = id ? LedgerFaults(ledger_, *id) : nullptr;
      if (list) list->push_back(message.Field(1));
      return;
    }
    case MessageKind::Result: {
      const auto id = CheckNamed(message.Field(0));
      const auto outcome = OutcomeOfWord(message.Field(1));
      if (!id || !outcome) return;
      const CheckStep* step = StepOf(*id);
      if (step == worker.step) worker.lastReported = *id;
      // Results of replayed steps, and of steps not given to this worker,
      // are not this worker's to report.
      if (step == nullptr || Contains(worker.run, step->name)) report_.Record(*id, *outcome, message.Field(2));
      return;
    }
    case MessageKind::Crash:
      worker.crashed = true;
      worker.crashCode = static_cast<uint32_t>(std::strtoul(message.Field(0).c_str(), nullptr, 16));
      worker.crashAddress = static_cast<uint32_t>(std::strtoul(message.Field(1).c_str(), nullptr, 16));
      worker.crashOnMain = message.Field(2) == "main";
      return;
    case MessageKind::End:
      worker.ended = true;
      return;
    case MessageKind::Unknown:
      return;
  }
}

// Does nothing for a replayed step, which an earlier worker already reported. Only a Pending step
// becomes Done, so Lost or Blocked is not overwritten.
void Supervisor::EndStep(const WorkerState& worker) {
  if (!worker.step || !Contains(worker.run, worker.step->name)) return;
  if (states_[worker.step->name] == StepState::Pending) states_[worker.step->name] = StepState::Done;
  live_.Show(worker.step->checks, clock_.Elapsed());
}

void Supervisor::PassedOver(const WorkerState& worker, const CheckStep& step) {
  for (const CheckStep& earlier : CheckSteps()) {
    // Compared by address, so `step` has to be the plan's own element. With a copy the walk would
    // go on to the end and mark later steps Done as well.
    if (&earlier == &step) return;
    if (!Contains(worker.run, earlier.name) || states_[earlier.name] != StepState::Pending) continue;
    states_[earlier.name] = StepState::Done;
    live_.Show(earlier.checks, clock_.Elapsed());
  }
}

// The order of the cases matters: a limit that was passed comes first, then the worker's own crash
// message, which knows the address and the thread, and last what the exit code alone can tell.
Loss Supervisor::Describe(const WorkerState& worker, bool hung, bool silent, bool closed,
                          uint32_t exitCode) const {
  Loss loss;
  const std::string where =
      !worker.call.empty() ? "during " + worker.call
      : !worker.lastCall.empty() ? "between calls, after " + worker.lastCall + " had returned"
                                 : "before its first call into the plug-in";
  if (hung) {
    loss.expected = "the call to return within the call limit of " + Seconds(options_.callLimit);
    loss.actual = "hang: " + worker.call + " had not returned after " + Seconds(options_.callLimit) +
                  " (the worker was stopped)";
    loss.brief = "hang in " + worker.call;
  } else if (silent) {
    loss.expected = "the worker to go on between calls";
    loss.actual = "hang: the worker said nothing for " + Seconds(std::max(options_.callLimit, 10.0)) +
                  " " + where + " (the worker was stopped)";
    loss.brief = "hang " + where;
  } else if (worker.crashed) {
    loss.expected = "no crash on any thread";
    loss.actual = "crash: exception " + Hex(worker.crashCode) + " at " + Hex(worker.crashAddress) +
                  (worker.crashOnMain ? " on the thread that calls the plug-in, "
                                      : " on a thread of the plug-in's own, ") +
                  where;
    loss.brief = "crash, exception " + Hex(worker.crashCode) + ", " + where;
  } else if (closed && exitCode >= 0xC0000000u) {
    // Windows error statuses begin at 0xC0000000; an access violation, for example, ends a process
    // with 0xC0000005. Lower codes are taken as an ordinary exit.
    loss.expected = "no crash on any thread";
    loss.actual = "crash: the worker died of exception " + Hex(exitCode) + " " + where +
                  " (it could not say where)";
    loss.brief = "crash, exception " + Hex(exitCode) + ", " + where;
  } else {
    // Leaving without an End message is a loss even with exit code 0.
    loss.expected = "the worker to live through the calls";
    loss.actual = "exit: the worker process ended with exit code " + ExitStatus(exitCode) + " " + where;
    loss.brief = "exit with code " + ExitStatus(exitCode) + " " + where;
  }
  // A plug-in that cannot even be loaded leaves nothing to check.
  loss.stopAll = worker.call == "loading the plug-in" && !loadedOnce_;
  return loss;
}

void Supervisor::Lose(const Loss& loss, const WorkerState& worker) {
  const CheckStep* step = worker.step ? worker.step : StepNamed(worker.run.front());
  PassedOver(worker, *step);
  // The check it was working for: the first of the step without a result,
  // else the last it reported.
  std::optional<CheckId> working;
  for (CheckId id : step->checks)
    if (!working && !report_.Has(id)) working = id;
  const CheckId failed = working ? *working : worker.lastReported.value_or(step->checks.front());

  std::vector<CheckId> notRun;
  for (CheckId id : step->checks)
    if (id != failed && !report_.Has(id)) notRun.push_back(id);
  states_[step->name] = StepState::Lost;
  std::vector<CheckId> shown(step->checks);
  for (const CheckStep& other : CheckSteps()) {
    if (states_[other.name] != StepState::Pending) continue;
    if (!loss.stopAll && !loss.outOfTime && !StepNeeds(other, *step)) continue;
    states_[other.name] = StepState::Blocked;
    for (CheckId id : other.checks) {
      shown.push_back(id);
      if (!report_.Has(id)) notRun.push_back(id);
    }
  }
  if (loss.outOfTime) {
    for (CheckId id : step->checks)
      if (!report_.Has(id)) report_.NotRun(id, "not run: " + loss.brief);
    for (CheckId id : notRun) report_.NotRun(id, "not run: " + loss.brief);
    live_.Show(shown, clock_.Elapsed());
    live_.Note(loss.brief + ": the run stops here");
    stopped_ = true;
    return;
  }
  const std::string failedName = NameOf(failed);
  for (CheckId id : notRun)
    report_.NotRun(id, "not run: the worker was lost in " + failedName + " (" + loss.brief + ")");
  report_.Fail(failed, loss.expected,
               loss.actual + (notRun.empty() ? std::string() : "; not run because of it: " + JoinCheckNames(notRun)));
  live_.Show(shown, clock_.Elapsed());
  if (loss.stopAll) {
    live_.Note(failedName + ": " + loss.actual + "; every check needs the plug-in loaded: nothing more can be checked");
    stopped_ = true;
    return;
  }
  live_.Note(failedName + ": " + loss.actual + "; a fresh worker goes on with the checks that do not need what was lost");
}

}  // namespace

// Each run gets a supervisor of its own, so no step states or results carry over.
int RunSupervised(const ConformOptions& options, std::ostream& console) {
  return Supervisor(options, console).Run();
}

}  // namespace ambrel::conform
