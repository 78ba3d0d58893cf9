// ambrel-capture: the command-line host of the Ambrel plug-in. It takes a
// sequence of frames and writes FITS files with PNG previews, or runs a
// script of raw commands. Single-threaded: the plug-in's own threads do the
// timing and the readout; the stop handler (Ctrl-C, a console close) only
// counts. It parses the command line and reports; tools/PlanRunner takes the
// night.
#include "tools/CaptureOptions.h"
#include "tools/CaptureSession.h"
#include "tools/Console.h"
#include "tools/FileNames.h"
#include "tools/FitsFile.h"
#include "tools/FrameFiles.h"
#include "tools/FrameMeasures.h"
#include "tools/FrameOutput.h"
#include "tools/PngPreview.h"
#include "tools/PlanFile.h"
#include "tools/PlanRunner.h"
#include "tools/SetNames.h"
#include "hostkit/StopSignal.h"
#include "tools/PreFlight.h"
#include "tools/ScriptRunner.h"
#include "tools/Text.h"

#include "platform/Library.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>

namespace ambrel::tools {

using hostkit::PluginHost;
using hostkit::PluginLoadError;

namespace {

constexpr int kExitDone = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;
constexpr int kExitClosed = 143;  // 128 + SIGTERM, for a close as for a termination

// Tells a waiting console-close handler that the work has ended, on every way out.
struct StopCompletion {
  StopCompletion() = default;
  StopCompletion(const StopCompletion&) = delete;
  StopCompletion& operator=(const StopCompletion&) = delete;
  ~StopCompletion() { hostkit::StopCompleted(); }
};

const std::string kCreator = std::string("Ambrel capture ") + AMBREL_VERSION;

std::u16string PluginPath(const CaptureOptions& options) {
  if (options.plugin) return FromUtf8(*options.plugin);
  return hostkit::PluginHost::DefaultPluginPath();
}

// Automatic leaves the switch and is settled by where standard output goes: a bar on a terminal,
// whole lines in a pipe or file. An explicit choice holds regardless of the terminal.
ProgressStyle StyleOf(ProgressChoice choice) {
  switch (choice) {
    case ProgressChoice::Bar:
      return ProgressStyle::Bar;
    case ProgressChoice::Lines:
      return ProgressStyle::Lines;
    case ProgressChoice::None:
      return ProgressStyle::None;
    case ProgressChoice::Automatic:
      break;
  }
  return StandardOutputIsTerminal() ? ProgressStyle::Bar : ProgressStyle::Lines;
}

// The test hook's phases from AMBREL_CAPTURE_TEST_INTERRUPT ("exposure",
// "readout,readout", ...).
std::vector<std::string> HookPhases() {
  // Repeated phases stay as separate entries, in order. A comma at the very end adds nothing,
  // because the loop stops on an empty rest; without the variable the list is empty.
  std::vector<std::string> phases;
  const char* text = std::getenv("AMBREL_CAPTURE_TEST_INTERRUPT");
  if (text == nullptr) return phases;
  std::string rest = text;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    phases.push_back(rest.substr(0, comma));
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
  }
  return phases;
}

// What the system would refuse in the names a set's frames take: the plain
// name of a template without counter, and the name at the widest counter
// the run is likely to reach.
std::optional<std::string> NameProblem(const CaptureOptions& options, const std::string& setTemplate,
                                       const NameFields& fields, int count) {
  std::string nameTemplate = setTemplate;
  if (!HasCounter(nameTemplate)) {
    if (auto problem = FileNameProblem(options.outputDir, ExpandName(nameTemplate, fields, 0), "_FAILED.fits"))
      return problem;
    nameTemplate += "_{n:04}";
  }
  return FileNameProblem(options.outputDir, ExpandName(nameTemplate, fields, std::max(count, 9999)), "_FAILED.fits");
}

// The transcript's file: the name asked for, or when a file has it (a
// rerun), the next free numbered one (night.trace, night_0002.trace, ...).
std::optional<std::string> OpenTrace(const std::string& asked, std::ofstream& file) {
  const std::optional<std::string> path = ClaimNumberedFile(asked);
  if (!path) return std::nullopt;
  file.open(std::filesystem::u8path(*path), std::ios::trunc);
  if (!file) return std::nullopt;
  return path;
}

// The night's sets: those of the plan file, or the one of the command line.
// Throws PlanError.
std::vector<CapturePlan> SetsOf(const CaptureOptions& options, std::vector<std::optional<FlatTarget>>& targets) {
  if (!options.planFile) {
    targets.assign(1, std::nullopt);
    return {options.plan};
  }
  std::ifstream file(std::filesystem::u8path(*options.planFile));
  if (!file) throw PlanError("cannot be read");
  std::vector<CapturePlan> sets;
  for (const PlanSet& set : ParsePlan(file)) {
    sets.push_back(PlanOfSet(options.plan, set));
    targets.push_back(set.flatTarget);
  }
  return sets;
}

// The checks before the camera is touched; an exit status when one fails.
std::optional<int> CheckBeforeCamera(const CaptureOptions& options, const std::string& setTemplate,
                                     const std::vector<CapturePlan>& sets) {
  if (options.nameGiven) {
    if (const auto mixed = SharedNamesProblem(setTemplate, sets)) {
      Report("--name: " + *mixed);
      return kExitUsage;
    }
  }
  try {
    CheckWritableFolder(options.outputDir);
  } catch (const std::exception& error) {
    Report(error.what());
    return kExitFailure;
  }
  for (const CapturePlan& set : sets) {
    if (const auto problem = NameProblem(options, setTemplate, FieldsOf(set), set.count)) {
      Report("--name: " + *problem);
      return kExitFailure;
    }
  }
  return std::nullopt;
}

// The stop's own words and exit status.
std::string StopWords() {
  return hostkit::StopRequested() == hostkit::StopReason::Close
             ? "stopped (the console closed, or the system ends the session)"
             : "interrupted (Ctrl-C)";
}

int RunCapture(const CaptureOptions& options) {
  std::vector<std::optional<FlatTarget>> flatTargets;
  std::vector<CapturePlan> sets;
  try {
    sets = SetsOf(options, flatTargets);
  } catch (const PlanError& error) {
    Report("--plan " + options.planFile.value_or("") + ": " + error.what());
    return kExitUsage;
  }
  const std::string setTemplate = SetTemplate(options.nameTemplate, options.nameGiven, sets);
  // Everything that can be checked without the camera is checked first.
  if (const std::optional<int> refused = CheckBeforeCamera(options, setTemplate, sets)) return *refused;
  std::ofstream traceFile;
  std::unique_ptr<TranscriptWriter> trace;
  if (options.trace) {
    const std::optional<std::string> tracePath = OpenTrace(*options.trace, traceFile);
    if (!tracePath) {
      Report("cannot write " + ShownPath(*options.trace));
      return kExitFailure;
    }
    if (*tracePath != *options.trace)
      Report("the transcript goes to " + ShownPath(*tracePath) + " (" + ShownPath(*options.trace) + " exists)");
    trace = std::make_unique<TranscriptWriter>(traceFile);
    trace->Comment(kCreator + " transcript");
  }

  hostkit::InstallStopHandler();
  // A console close waits for this before the system ends the process.
  const StopCompletion completion;
  PluginHost plugin(PluginPath(options));
  ProgressDisplay progress(std::cout, StyleOf(options.progress));
  CaptureSession session(plugin, progress, trace.get());
  session.GenerateInterruptsAt(HookPhases());
  std::vector<PlannedSet> planned;
  for (std::size_t s = 0; s < sets.size(); ++s) planned.push_back(PlannedSet{sets[s], flatTargets[s]});
  PlanRunner runner(options, session, progress, trace.get(), std::move(planned), setTemplate, kCreator);
  runner.Run();
  const RunState& state = runner.State();

  progress.EndBar();
  runner.ShowNotes();
  const std::optional<std::string> closeFailure = session.Close();
  runner.ShowNotes();
  if (options.planFile) PrintSummary(state.outcomes);
  if (state.interrupted) {
    Report(StopWords() + " " + *state.interrupted +
           (closeFailure ? "; " + *closeFailure : std::string("; the driver is closed")));
    return hostkit::StopRequested() == hostkit::StopReason::Close ? kExitClosed : kExitInterrupted;
  }
  if (state.failure) Report(*state.failure);
  if (closeFailure) Report(*closeFailure);
  int wanted = 0;
  for (const CapturePlan& set : sets) wanted += set.count;
  if (state.failed > 0 && wanted > 1) Report(std::to_string(state.failed) + " of the frames failed");
  return state.failure || closeFailure || state.failed > 0 ? kExitFailure : kExitDone;
}

int RunScript(const CaptureOptions& options) {
  std::ifstream file(std::filesystem::u8path(*options.script));
  if (!file) {
    Report("cannot read " + *options.script);
    return kExitUsage;
  }
  std::vector<ScriptStep> steps;
  try {
    // The whole script is parsed before the plug-in is loaded, so a syntax error costs no camera
    // access.
    steps = ParseScript(file);
  } catch (const ScriptError& error) {
    Report(*options.script + ", " + error.what());
    return kExitUsage;
  }
  // The buffers outlive the plug-in, whose readout threads may write them.
  BufferPool buffers;
  PluginHost plugin(PluginPath(options));
  ScriptRunner runner(plugin, buffers, std::cout, options.ignoredKeys);
  try {
    const ScriptOutcome outcome = runner.Run(steps);
    // Differences from the transcript are reported first and end the run's report; failed commands
    // are counted only when every compared answer matched.
    if (outcome.mismatched > 0) {
      Report(std::to_string(outcome.mismatched) + " of " + std::to_string(outcome.compared) +
             " answers differ from the transcript");
      return kExitFailure;
    }
    if (outcome.failed > 0) {
      Report(std::to_string(outcome.failed) + " commands failed");
      return kExitFailure;
    }
  } catch (const ScriptError& error) {
    // Puts out the answers printed so far before the message about the step that stopped the
    // script.
    std::cout.flush();
    Report(*options.script + ", " + error.what());
    return kExitUsage;
  }
  return kExitDone;
}

int Main(const std::vector<std::string>& arguments) {
  CaptureOptions options;
  try {
    ParsedCommandLine parsed = ParseCaptureOptions(arguments);
    // Help or version text was asked for: it goes to standard output and nothing is loaded.
    if (parsed.printOnly) {
      std::cout << *parsed.printOnly;
      return kExitDone;
    }
    options = std::move(parsed.options);
  } catch (const UsageError& error) {
    Report(std::string(error.what()) + " (see --help)");
    return kExitUsage;
  }
  // Has to come before either mode constructs its PluginHost, as the plug-in may look for its
  // vendor library from then on.
  if (options.vendorDir) platform::SetLibrarySearchDirectory(FromUtf8(*options.vendorDir));
  try {
    return options.script ? RunScript(options) : RunCapture(options);
  } catch (const PluginLoadError& error) {
    Report(error.what());
    return kExitFailure;
  } catch (const std::exception& error) {
    Report(error.what());
    return kExitFailure;
  }
}

}  // namespace

}  // namespace ambrel::tools

int main(int argc, char** argv) {
  // Drops the program's name; the arguments stay in the order typed.
  return ambrel::tools::Main(std::vector<std::string>(argv + 1, argv + argc));
}
