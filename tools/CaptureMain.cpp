// ambrel-capture: the command-line host of the Ambrel plug-in. It takes a
// sequence of frames and writes FITS files with PNG previews, or runs a
// script of raw commands. Single-threaded: the plug-in's own threads do the
// timing and the readout; the console's Ctrl-C handler only counts.
#include "tools/CaptureOptions.h"
#include "tools/CaptureSession.h"
#include "tools/Console.h"
#include "tools/FileNames.h"
#include "tools/FitsFile.h"
#include "tools/FrameFiles.h"
#include "tools/FrameMeasures.h"
#include "tools/FrameOutput.h"
#include "tools/Interrupt.h"
#include "tools/PngPreview.h"
#include "tools/PlanFile.h"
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

const std::string kCreator = std::string("Ambrel capture ") + AMBREL_VERSION;

void Report(const std::string& message) { std::cerr << "ambrel-capture: " << message << '\n' << std::flush; }

std::u16string PluginPath(const CaptureOptions& options) {
  if (options.plugin) return FromUtf8(*options.plugin);
  return hostkit::PluginHost::DefaultPluginPath();
}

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

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

void PrintCamera(const CameraDescription& camera) {
  std::cout << "Driver:   " << ToUtf8(camera.identity.name) << ' ' << ToUtf8(camera.identity.version)
            << ", camera " << ToUtf8(camera.systemName) << " (hardware " << ToUtf8(camera.hardwareRevision)
            << ", firmware " << ToUtf8(camera.firmwareRevision) << ")\n";
  std::cout << "Camera:   " << ToUtf8(camera.model) << ", " << camera.mode.width << " x "
            << camera.mode.height << " pixels of " << Format("%g", camera.pixelSizeXNm / 1000.0) << " x "
            << Format("%g", camera.pixelSizeYNm / 1000.0) << " um, readout mode "
            << ToUtf8(camera.mode.name) << '\n';
}

// `label` names the frame: "Frame 3 of 10", "Set 2, frame 3 of 10".
void PrintFrame(const std::string& label, const Frame& frame, const std::vector<std::string>& files) {
  const FrameFacts& facts = frame.facts;
  const Image& image = frame.image;
  std::cout << label << ": " << image.width << " x " << image.height << ", "
            << FrameTypeWord(facts.type) << " frame of " << Format("%g", facts.exposureSeconds)
            << " s, binning " << facts.binX << " x " << facts.binY << ", origin " << facts.originX << ","
            << facts.originY << '\n';
  std::cout << "Start:    " << facts.dateObs << " UTC (JD " << Format("%.8f", facts.julianDate) << ")\n";
  std::cout << "Sensor:   " << Format("%.2f", facts.ccdTemperature.value_or(0.0)) << " C";
  if (facts.ccdTemperatureEnd) std::cout << " to " << Format("%.2f", *facts.ccdTemperatureEnd) << " C";
  if (facts.setPoint) std::cout << " (set point " << Format("%.2f", *facts.setPoint) << " C)";
  std::cout << '\n';
  // The statistics are of the rows received: a failed frame's others are blank.
  if (const std::optional<PixelStatistics> pixels = MeasurePixels(image, facts.rowsReceived)) {
    std::cout << "Pixels:   min " << pixels->minimum << ", median " << pixels->median << ", mean "
              << Format("%.1f", pixels->mean) << ", max " << pixels->maximum;
    if (!frame.Good()) std::cout << " (of the " << facts.rowsReceived << " rows received)";
    std::cout << '\n';
    std::cout << "Sky:      background " << Format("%.1f", pixels->background) << " ADU, noise "
              << Format("%.1f", pixels->noise) << " ADU";
    if (facts.type == FrameType::Light) {
      const StarCount stars = FindStars(image, facts.rowsReceived, *pixels);
      std::cout << ", " << stars.stars << (stars.stars == 1 ? " star" : " stars");
      if (stars.medianHfr) std::cout << ", median HFR " << Format("%.2f", *stars.medianHfr) << " px";
    }
    std::cout << '\n';
  }
  for (const std::string& file : files) std::cout << "Wrote:    " << file << '\n';
  std::cout << std::flush;
}

// The test hook's phases from AMBREL_CAPTURE_TEST_INTERRUPT ("exposure",
// "readout,readout", ...).
std::vector<std::string> HookPhases() {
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

OutputChoice OutputOf(const CaptureOptions& options) { return OutputChoice{options.png, options.raw}; }

// What the system would refuse in the names a set's frames take: the plain
// name of a template without counter, and the name at the widest counter
// the run is likely to reach.
std::optional<std::string> NameProblem(const CaptureOptions& options, const NameFields& fields, int count) {
  std::string nameTemplate = options.nameTemplate;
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

// What became of one set of frames, for the summary table.
struct SetOutcome {
  std::string type;
  int wanted = 0;
  int written = 0;  // good frames written
  int failed = 0;
  std::string firstFile;
  std::string lastFile;
};

NameFields FieldsOf(const CapturePlan& plan) {
  return NameFields{plan.observation.object, plan.type, plan.exposureMs / 1000.0, plan.observation.filter,
                    plan.binX, plan.binY};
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

// The next exposure of a flat set toward its target median: in proportion
// to the level above the bias (the median of the run's last bias frame, or
// none), within the set's limits.
int32_t NextFlatExposureMs(int32_t exposureMs, double median, std::optional<double> bias, const FlatTarget& target) {
  const double offset = bias.value_or(0.0);
  const double level = median - offset;
  double seconds = exposureMs / 1000.0;
  if (level > 1.0) seconds *= (target.medianAdu - offset) / level;
  seconds = std::clamp(seconds, target.shortestSeconds, target.longestSeconds);
  return std::max<int32_t>(1, static_cast<int32_t>(std::llround(seconds * 1000.0)));
}

void PrintSummary(const std::vector<SetOutcome>& sets) {
  std::cout << "\nSet  Type   Wanted  Written  Failed  Files\n";
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const SetOutcome& set = sets[i];
    char row[96];
    std::snprintf(row, sizeof row, "%-4zu %-6s %6d  %7d  %6d  ", i + 1, set.type.c_str(), set.wanted, set.written,
                  set.failed);
    std::cout << row;
    if (set.firstFile.empty()) {
      std::cout << "-";
    } else {
      std::cout << set.firstFile;
      if (set.lastFile != set.firstFile) std::cout << " .. " << set.lastFile;
    }
    std::cout << '\n';
  }
  std::cout << std::flush;
}

void ShowNotes(CaptureSession& session) {
  for (const std::string& note : session.notes) Report(note);
  session.notes.clear();
}

// What one run needs in each of its sets.
struct RunContext {
  const CaptureOptions& options;
  OutputChoice output;
  CaptureSession& session;
  ProgressDisplay& progress;
  TranscriptWriter* trace;
  bool planned;  // --plan: sets are numbered, a table ends the run
  std::size_t sets;
};

// How far a run got: each set's outcome, and why it stopped.
struct RunState {
  std::vector<SetOutcome> outcomes;
  int failed = 0;
  bool ended = false;  // a failed frame ended it (no --keep-going); counted in `failed`
  std::optional<std::string> failure;
  std::optional<std::string> interrupted;
  std::optional<double> biasLevel;  // the median of the last bias frame
  bool Stopped() const { return ended || failure || interrupted; }
};

// A flat set with a target follows the frames' median: the next exposure.
void FollowFlatTarget(const RunContext& run, const RunState& state, CapturePlan& plan, const PixelStatistics& pixels,
                      const FlatTarget& target) {
  const int32_t next = NextFlatExposureMs(plan.exposureMs, pixels.background, state.biasLevel, target);
  if (next == plan.exposureMs) return;
  std::cout << "Flat:     median " << Format("%.0f", pixels.background) << " ADU, target "
            << Format("%.0f", target.medianAdu) << " ADU: the next exposure " << Format("%g", next / 1000.0)
            << " s\n" << std::flush;
  plan.exposureMs = next;
  run.session.UseSet(plan);
}

// Writes a frame's files and says what became of it; false when the run
// stops here.
bool KeepFrame(const RunContext& run, RunState& state, SetOutcome& outcome, const CapturePlan& plan,
               FrameFileWriter& writer, const Frame& frame, const std::string& label) {
  // The fields of this frame: a flat set's exposure moves.
  const WrittenFiles written = writer.Write(FieldsOf(plan), FramePieces(frame, run.output, kCreator));
  if (run.trace)
    for (const std::string& file : written.files) run.trace->Comment("wrote " + file);
  std::string title = label;
  title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
  PrintFrame(title, frame, written.files);
  if (!written.files.empty()) {
    if (outcome.firstFile.empty()) outcome.firstFile = written.files.front();
    outcome.lastFile = written.files.front();
  }
  if (!frame.Good()) {
    ++state.failed;
    ++outcome.failed;
  } else if (!written.files.empty()) {
    ++outcome.written;
  }
  if (!written.failure.empty()) {
    state.failure = written.failure + (written.files.empty() ? "; " + label + " is lost"
                                                             : "; " + label + " is in " + written.files.front());
    return false;
  }
  if (!frame.Good()) {
    Report(label + " failed: " + frame.facts.failure + "; kept as " + written.files.front());
    state.ended = !plan.keepGoing;
    return plan.keepGoing;
  }
  return true;
}

// One set of frames, from the pause before each to its files.
void TakeSet(const RunContext& run, RunState& state, std::size_t index, CapturePlan plan,
             const std::optional<FlatTarget>& flatTarget) {
  CaptureSession& session = run.session;
  SetOutcome& outcome = state.outcomes[index];
  session.UseSet(plan);
  FrameNamer namer(run.options.outputDir, run.options.nameTemplate, run.options.overwrite, plan.count,
                   FramePatterns());
  FrameFileWriter writer(run.options.outputDir, namer, run.options.overwrite);
  const std::string setLabel = run.planned ? "set " + std::to_string(index + 1) + ", " : std::string();
  if (run.planned) {
    std::cout << "Set " << index + 1 << " of " << run.sets << ": " << plan.count << " x " << FrameTypeWord(plan.type)
              << " of " << Format("%g", plan.exposureMs / 1000.0) << " s, binning " << plan.binX << "x"
              << plan.binY << '\n' << std::flush;
  }
  for (int k = 1; k <= plan.count && !state.Stopped(); ++k) {
    if (k > 1) session.Pause(plan.delay);
    const std::string label = setLabel + "frame " + std::to_string(k) + " of " + std::to_string(plan.count);
    run.progress.Frame(label);
    const Window& window = session.FrameWindow();
    const uint64_t needed = FrameBytes(FrameWidth(window, plan.binX), FrameHeight(window, plan.binY), run.output);
    if (const auto noRoom = SpaceProblem(run.options.outputDir, needed)) {
      state.failure = *noRoom + "; no exposure taken";
      break;
    }
    Frame frame;
    try {
      frame = session.TakeFrame();
    } catch (const ExposureNotStarted& lost) {
      ShowNotes(session);
      if (!plan.keepGoing) throw;
      ++state.failed;
      ++outcome.failed;
      Report(label + " failed: " + lost.what() + "; going on with the next");
      continue;
    }
    ShowNotes(session);
    if (!KeepFrame(run, state, outcome, plan, writer, frame, label)) break;
    if (frame.Good()) {
      const auto pixels = MeasurePixels(frame.image, frame.facts.rowsReceived);
      if (pixels && plan.type == FrameType::Bias) state.biasLevel = pixels->background;
      if (pixels && flatTarget && k < plan.count) FollowFlatTarget(run, state, plan, *pixels, *flatTarget);
    }
    if (InterruptCount() > 0) state.interrupted = "after the readout of " + label;
  }
  run.progress.Frame(std::string());
}

// The checks before the camera is touched; an exit status when one fails.
std::optional<int> CheckBeforeCamera(const CaptureOptions& options, const std::vector<CapturePlan>& sets) {
  try {
    CheckWritableFolder(options.outputDir);
  } catch (const std::exception& error) {
    Report(error.what());
    return kExitFailure;
  }
  for (const CapturePlan& set : sets) {
    if (const auto problem = NameProblem(options, FieldsOf(set), set.count)) {
      Report("--name: " + *problem);
      return kExitFailure;
    }
  }
  return std::nullopt;
}

// The session from the opening to the warm-up; every way out is in `state`.
void RunSession(const RunContext& run, RunState& state, const std::vector<CapturePlan>& sets,
                const std::vector<std::optional<FlatTarget>>& flatTargets) {
  CaptureSession& session = run.session;
  try {
    session.Open(sets.front());
    PrintCamera(session.Camera());
    // The camera's word on each set's binning and window before any cooling wait.
    for (const CapturePlan& set : sets) {
      session.UseSet(set);
      session.TryFrameSettings();
    }
    // The cooler goes to its set point once and holds it between the sets.
    if (run.options.plan.cooling.setPoint) session.Cool();
    for (std::size_t s = 0; s < sets.size() && !state.Stopped(); ++s) TakeSet(run, state, s, sets[s], flatTargets[s]);
    if (!state.interrupted && !state.failure && run.options.plan.cooling.warmUp) {
      if (const auto note = session.WarmUp()) Report(*note);
    }
  } catch (const SessionInterrupted& stop) {
    state.interrupted = stop.what();
  } catch (const std::exception& error) {
    state.failure = error.what();
  }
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
  // Everything that can be checked without the camera is checked first.
  if (const std::optional<int> refused = CheckBeforeCamera(options, sets)) return *refused;
  std::ofstream traceFile;
  std::unique_ptr<TranscriptWriter> trace;
  if (options.trace) {
    const std::optional<std::string> tracePath = OpenTrace(*options.trace, traceFile);
    if (!tracePath) {
      Report("cannot write " + *options.trace);
      return kExitFailure;
    }
    if (*tracePath != *options.trace) Report("the transcript goes to " + *tracePath + " (" + *options.trace + " exists)");
    trace = std::make_unique<TranscriptWriter>(traceFile);
    trace->Comment(kCreator + " transcript");
  }

  InstallInterruptHandler();
  PluginHost plugin(PluginPath(options));
  ProgressDisplay progress(std::cout, StyleOf(options.progress));
  CaptureSession session(plugin, progress, trace.get());
  session.GenerateInterruptsAt(HookPhases());
  const RunContext run{options, OutputOf(options), session, progress, trace.get(), options.planFile.has_value(),
                       sets.size()};
  RunState state;
  for (const CapturePlan& set : sets) state.outcomes.push_back(SetOutcome{FrameTypeWord(set.type), set.count, 0, 0, {}, {}});
  RunSession(run, state, sets, flatTargets);

  progress.EndBar();
  ShowNotes(session);
  const std::optional<std::string> closeFailure = session.Close();
  ShowNotes(session);
  if (run.planned) PrintSummary(state.outcomes);
  if (state.interrupted) {
    Report(std::string("interrupted (Ctrl-C) ") + *state.interrupted +
           (closeFailure ? "; " + *closeFailure : std::string("; the driver is closed")));
    return kExitInterrupted;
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
    if (parsed.printOnly) {
      std::cout << *parsed.printOnly;
      return kExitDone;
    }
    options = std::move(parsed.options);
  } catch (const UsageError& error) {
    Report(std::string(error.what()) + " (see --help)");
    return kExitUsage;
  }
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
  return ambrel::tools::Main(std::vector<std::string>(argv + 1, argv + argc));
}
