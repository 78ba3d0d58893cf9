// ambrel-capture: the command-line host of the Ambrel plug-in. It takes a
// sequence of frames and writes FITS files with PNG previews, or runs a
// script of raw commands. Single-threaded: the plug-in's own threads do the
// timing and the readout; the console's Ctrl-C handler only counts.
#include "tools/CaptureOptions.h"
#include "tools/CaptureSession.h"
#include "tools/Console.h"
#include "tools/FileNames.h"
#include "tools/FitsFile.h"
#include "tools/Interrupt.h"
#include "tools/PngPreview.h"
#include "tools/ScriptRunner.h"
#include "tools/Text.h"

#include "platform/Library.h"

#include <algorithm>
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

// The help footer in tools/CaptureOptions.cpp states these four statuses to the user, so a change
// here needs the same change there.
constexpr int kExitDone = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Follows the shell convention of 128 plus the signal number; SIGINT is 2, hence 130.
constexpr int kExitInterrupted = 130;

const std::string kCreator = std::string("Ambrel capture ") + AMBREL_VERSION;

// Messages go to standard error, which keeps them out of the frame reports on standard output when
// that is redirected.
void Report(const std::string& message) { std::cerr << "ambrel-capture: " << message << '\n' << std::flush; }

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

// The format must take exactly one double, since nothing checks it against the argument. Text past
// 63 characters is cut off by snprintf.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Two bytes a pixel, low byte first whatever the machine's own byte order: 0x1234 becomes 34 12.
// This is the little-endian layout that the help text promises for --raw.
std::string RawBytes(const Image& image) {
  std::string bytes;
  bytes.reserve(image.pixels.size() * 2);
  for (const uint16_t pixel : image.pixels) {
    bytes += static_cast<char>(pixel & 0xFF);
    bytes += static_cast<char>(pixel >> 8);
  }
  return bytes;
}

void PrintCamera(const CameraDescription& camera) {
  std::cout << "Driver:   " << ToUtf8(camera.identity.name) << ' ' << ToUtf8(camera.identity.version)
            << ", camera " << ToUtf8(camera.systemName) << " (hardware " << ToUtf8(camera.hardwareRevision)
            << ", firmware " << ToUtf8(camera.firmwareRevision) << ")\n";
  // The pixel sizes come in nanometres and are shown in micrometres: 9000 prints as 9.
  std::cout << "Camera:   " << ToUtf8(camera.model) << ", " << camera.mode.width << " x "
            << camera.mode.height << " pixels of " << Format("%g", camera.pixelSizeXNm / 1000.0) << " x "
            << Format("%g", camera.pixelSizeYNm / 1000.0) << " um, readout mode "
            << ToUtf8(camera.mode.name) << '\n';
}

void PrintFrame(int number, int count, const Frame& frame, const std::vector<std::string>& files) {
  const FrameFacts& facts = frame.facts;
  const Image& image = frame.image;
  std::cout << "Frame " << number << " of " << count << ": " << image.width << " x " << image.height << ", "
            << FrameTypeWord(facts.type) << " frame of " << Format("%g", facts.exposureSeconds)
            << " s, binning " << facts.binX << " x " << facts.binY << ", origin " << facts.originX << ","
            << facts.originY << '\n';
  std::cout << "Start:    " << facts.dateObs << " UTC (JD " << Format("%.8f", facts.julianDate) << ")\n";
  std::cout << "Sensor:   " << Format("%.2f", facts.ccdTemperature.value_or(0.0)) << " C";
  if (facts.ccdTemperatureEnd) std::cout << " to " << Format("%.2f", *facts.ccdTemperatureEnd) << " C";
  if (facts.setPoint) std::cout << " (set point " << Format("%.2f", *facts.setPoint) << " C)";
  std::cout << '\n';
  // An empty image has no median to dereference and would divide the sum by zero, so the whole
  // line is left out for it.
  if (!image.pixels.empty()) {
    // nth_element reorders what it works on, so it gets a copy. It places only the middle element,
    // which is cheaper than a full sort; with an even count that is the upper of the two middle
    // values, such as the third smallest of four.
    std::vector<uint16_t> sorted = image.pixels;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    // The 0.0 makes the sum a double. An integer 0 would add up in int, which bright frames
    // overflow after roughly 32,768 pixels of 65535.
    const double sum = std::accumulate(image.pixels.begin(), image.pixels.end(), 0.0);
    const auto [low, high] = std::minmax_element(image.pixels.begin(), image.pixels.end());
    std::cout << "Pixels:   min " << *low << ", median " << *middle << ", mean "
              << Format("%.1f", sum / static_cast<double>(image.pixels.size())) << ", max " << *high << '\n';
  }
  for (const std::string& file : files) std::cout << "Wrote:    " << file << '\n';
  std::cout << std::flush;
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

// Writes one frame's files; a failed frame only as NAME_FAILED.fits.
std::vector<std::string> WriteFrame(const CaptureOptions& options, const std::string& base, const Frame& frame) {
  const std::filesystem::path folder = std::filesystem::u8path(options.outputDir);
  const auto path = [&](const std::string& suffix) { return (folder / std::filesystem::u8path(base + suffix)).u8string(); };
  std::vector<std::string> files;
  // A failed frame gets no preview or raw file, whatever the options say. Either way the FITS path
  // comes first in the list, and RunCapture relies on that when it names the kept file with
  // files.front().
  if (!frame.Good()) {
    files.push_back(path("_FAILED.fits"));
    WriteFitsFile(files.back(), frame.image, frame.facts, kCreator);
    return files;
  }
  files.push_back(path(".fits"));
  WriteFitsFile(files.back(), frame.image, frame.facts, kCreator);
  if (options.png) {
    files.push_back(path(".png"));
    WritePngPreview(files.back(), frame.image);
  }
  if (options.raw) {
    files.push_back(path(".raw"));
    WriteFileAtomically(files.back(), RawBytes(frame.image));
  }
  return files;
}

// Takes the whole sequence and returns the exit status. Trouble inside the session is recorded
// rather than returned at once, so that every such path runs through the same ending: bar, notes,
// Close, then the reports.
int RunCapture(const CaptureOptions& options) {
  const CapturePlan& plan = options.plan;
  // Everything that can be checked without the camera is checked first.
  try {
    CheckWritableFolder(options.outputDir);
  } catch (const std::exception& error) {
    Report(error.what());
    return kExitFailure;
  }
  // The stream is declared before the writer built on it, and both before the session that
  // receives the writer's pointer. Destruction runs in reverse, so neither disappears while its
  // user is alive.
  std::ofstream traceFile;
  std::unique_ptr<TranscriptWriter> trace;
  if (options.trace) {
    // An existing transcript is replaced, even without --overwrite, which is passed only to the
    // frame names.
    traceFile.open(std::filesystem::u8path(*options.trace), std::ios::trunc);
    if (!traceFile) {
      Report("cannot write " + *options.trace);
      return kExitFailure;
    }
    trace = std::make_unique<TranscriptWriter>(traceFile);
    trace->Comment(kCreator + " transcript");
  }

  InstallInterruptHandler();
  // Outside the try block below: a plug-in that does not load raises out to Main, since there is
  // no session yet to close.
  PluginHost plugin(PluginPath(options));
  ProgressDisplay progress(std::cout, StyleOf(options.progress));
  CaptureSession session(plugin, progress, trace.get());
  session.GenerateInterruptsAt(HookPhases());
  // These are the suffixes WriteFrame appends; a new kind of file there needs its entry here too.
  FrameNamer namer(options.outputDir, options.nameTemplate, options.overwrite, plan.count,
                   {".fits", ".png", ".raw", "_FAILED.fits"});
  NameFields fields{plan.observation.object, plan.type, plan.exposureMs / 1000.0, plan.observation.filter,
                    plan.binX, plan.binY};
  // Clearing after the report keeps a note from being shown twice, as this runs after each frame
  // and once more after the loop.
  const auto notes = [&] {
    for (const std::string& note : session.notes) Report(note);
    session.notes.clear();
  };

  int failed = 0;
  std::optional<std::string> failure;
  std::optional<std::string> interrupted;
  try {
    session.Open(plan);
    PrintCamera(session.Camera());
    if (plan.cooling.setPoint) session.Cool();
    for (int k = 1; k <= plan.count; ++k) {
      // Pauses fall only between frames: a count of 3 gives two.
      if (k > 1) session.Pause(plan.delay);
      Frame frame = session.TakeFrame();
      notes();
      // Written before the result is judged, so a failed frame's data is on disk when its failure
      // is reported.
      const std::vector<std::string> files = WriteFrame(options, namer.Next(fields), frame);
      PrintFrame(k, plan.count, frame, files);
      if (!frame.Good()) {
        ++failed;
        Report("frame " + std::to_string(k) + " failed: " + frame.facts.failure + "; kept as " + files.front());
        if (!plan.keepGoing) break;
      }
      // Catches a Ctrl-C that did not surface as SessionInterrupted. The frame just read has been
      // written by now, so stopping here loses nothing of it.
      if (InterruptCount() > 0) {
        interrupted = "after the readout of frame " + std::to_string(k);
        break;
      }
    }
    // A sequence ended by a failed frame still warms up; an interrupted one, or one left by an
    // exception, does not.
    if (!interrupted && plan.cooling.warmUp) {
      if (const auto note = session.WarmUp()) Report(*note);
    }
  } catch (const SessionInterrupted& stop) {
    interrupted = stop.what();
  } catch (const CaptureFailure& error) {
    failure = error.what();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  progress.EndBar();
  notes();
  // Reached after success, failure and interruption alike. Its failure is kept apart, so it cannot
  // replace the text of an earlier one.
  const std::optional<std::string> closeFailure = session.Close();
  // An interruption decides the status ahead of failed frames: 130 even when some failed before
  // it.
  if (interrupted) {
    Report(std::string("interrupted (Ctrl-C) ") + *interrupted + "; the driver is closed");
    return kExitInterrupted;
  }
  if (failure) Report(*failure);
  if (closeFailure) Report(*closeFailure);
  // A single frame's failure has already been reported in the loop, so the total is given only for
  // a sequence.
  if (failed > 0 && plan.count > 1)
    Report(std::to_string(failed) + " of the frames failed");
  return failure || closeFailure || failed > 0 ? kExitFailure : kExitDone;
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
