// ambrel-capture: the command-line host of the Ambrel plug-in. It takes one
// exposure and writes a FITS file and a PNG preview, or runs a script of raw
// commands. Single-threaded: the plug-in's own threads do the timing and the
// readout.
#include "tools/CaptureOptions.h"
#include "tools/CaptureSession.h"
#include "tools/Console.h"
#include "tools/FitsFile.h"
#include "tools/PngPreview.h"
#include "tools/ScriptRunner.h"
#include "tools/Text.h"

#include "platform/Library.h"

#include <algorithm>
#include <cstdio>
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

const std::string kCreator = std::string("Ambrel capture ") + AMBREL_VERSION;

void Report(const std::string& message) { std::cerr << "ambrel-capture: " << message << '\n'; }

std::u16string PluginPath(const CaptureOptions& options) {
  if (options.plugin) return FromUtf8(*options.plugin);
  return ExecutableDirectory() + DefaultPluginFileName();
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

void WriteRaw(const std::string& path, const Image& image) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  for (const uint16_t pixel : image.pixels) {
    const char bytes[2] = {static_cast<char>(pixel & 0xFF), static_cast<char>(pixel >> 8)};
    file.write(bytes, 2);
  }
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path);
}

void PrintHeadline(const Capture& capture, const std::vector<std::string>& files) {
  const CameraDescription& camera = capture.camera;
  const FrameFacts& facts = capture.facts;
  const Image& image = capture.image;
  std::cout << "Driver:   " << ToUtf8(camera.identity.name) << ' ' << ToUtf8(camera.identity.version)
            << ", camera " << ToUtf8(camera.systemName) << " (hardware " << ToUtf8(camera.hardwareRevision)
            << ", firmware " << ToUtf8(camera.firmwareRevision) << ")\n";
  std::cout << "Camera:   " << ToUtf8(camera.model) << ", " << camera.mode.width << " x "
            << camera.mode.height << " pixels of " << Format("%g", camera.pixelSizeXNm / 1000.0) << " x "
            << Format("%g", camera.pixelSizeYNm / 1000.0) << " um\n";
  std::cout << "Frame:    " << image.width << " x " << image.height << ", "
            << (facts.dark ? "dark" : "light") << " frame of " << Format("%g", facts.exposureSeconds)
            << " s, binning " << facts.binX << " x " << facts.binY << ", window X " << capture.window.x1
            << ".." << capture.window.x2 << " Y " << capture.window.y1 << ".." << capture.window.y2 << '\n';
  std::cout << "Start:    " << facts.dateObs << " UTC (JD " << Format("%.8f", facts.julianDate) << ")\n";
  std::cout << "Sensor:   " << Format("%.2f", facts.ccdTemperature.value_or(0.0)) << " C";
  if (facts.setPoint) std::cout << " (set point " << Format("%.2f", *facts.setPoint) << " C)";
  std::cout << '\n';
  if (!image.pixels.empty()) {
    std::vector<uint16_t> sorted = image.pixels;
    const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
    std::nth_element(sorted.begin(), middle, sorted.end());
    const double sum = std::accumulate(image.pixels.begin(), image.pixels.end(), 0.0);
    const auto [low, high] = std::minmax_element(image.pixels.begin(), image.pixels.end());
    std::cout << "Pixels:   min " << *low << ", median " << *middle << ", mean "
              << Format("%.1f", sum / static_cast<double>(image.pixels.size())) << ", max " << *high << '\n';
  }
  for (const std::string& file : files) std::cout << "Wrote:    " << file << '\n';
}

int RunCapture(const CaptureOptions& options) {
  std::ofstream traceFile;
  std::unique_ptr<TranscriptWriter> trace;
  if (options.trace) {
    traceFile.open(*options.trace, std::ios::trunc);
    if (!traceFile) {
      Report("cannot write " + *options.trace);
      return kExitFailure;
    }
    trace = std::make_unique<TranscriptWriter>(traceFile);
    trace->Comment(kCreator + " transcript");
  }

  PluginHost plugin(PluginPath(options));
  ProgressDisplay progress(std::cout, StyleOf(options.progress));
  CaptureSession session(plugin, progress, trace.get());
  Capture capture;
  try {
    capture = session.Take(options.plan);
  } catch (const CaptureFailure& failure) {
    progress.EndBar();
    Report(failure.what());
    return kExitFailure;
  }

  std::filesystem::create_directories(options.outputDir);
  const std::filesystem::path folder(options.outputDir);
  std::vector<std::string> files;
  const std::string fits = (folder / (options.name + ".fits")).generic_string();
  WriteFitsFile(fits, capture.image, capture.facts, kCreator);
  files.push_back(fits);
  if (options.png) {
    const std::string png = (folder / (options.name + ".png")).generic_string();
    WritePngPreview(png, capture.image);
    files.push_back(png);
  }
  if (options.raw) {
    WriteRaw(*options.raw, capture.image);
    files.push_back(*options.raw);
  }
  PrintHeadline(capture, files);
  if (capture.closeFailure) {
    Report(*capture.closeFailure);
    return kExitFailure;
  }
  return kExitDone;
}

int RunScript(const CaptureOptions& options) {
  std::ifstream file(*options.script);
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
  ScriptRunner runner(plugin, buffers, std::cout);
  try {
    const ScriptOutcome outcome = runner.Run(steps);
    if (outcome.mismatched > 0) {
      Report(std::to_string(outcome.mismatched) + " of " + std::to_string(outcome.compared) +
             " answers differ from the transcript");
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
    options = ParseCaptureOptions(arguments);
  } catch (const UsageError& error) {
    Report(std::string(error.what()) + " (see --help)");
    return kExitUsage;
  }
  if (options.help) {
    std::cout << CaptureUsage();
    return kExitDone;
  }
  if (options.version) {
    std::cout << kCreator << '\n';
    return kExitDone;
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
