#include "tools/CaptureOptions.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace ambrel::tools {

namespace {

[[noreturn]] void Refuse(const std::string& option, const std::string& what) {
  throw UsageError(option + " takes " + what);
}

double RealOf(const std::string& option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value))
    Refuse(option, "a number");
  return value;
}

int IntegerOf(const std::string& option, const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
    Refuse(option, "an integer");
  return static_cast<int>(value);
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

std::chrono::milliseconds Duration(const std::string& option, const std::string& text) {
  const double seconds = RealOf(option, text);
  if (seconds < 0 || seconds > 1e7) Refuse(option, "seconds from 0");
  return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

void ParseBinning(const std::string& text, CapturePlan& plan) {
  const std::vector<std::string> parts = Split(text, 'x');
  if (parts.size() > 2) Refuse("--bin", "N or NxM");
  plan.binX = IntegerOf("--bin", parts[0]);
  plan.binY = parts.size() == 2 ? IntegerOf("--bin", parts[1]) : plan.binX;
  // The plug-in divides by the factors before it checks them.
  if (plan.binX < 1 || plan.binY < 1) Refuse("--bin", "factors from 1");
}

Window ParseWindow(const std::string& text) {
  const std::vector<std::string> parts = Split(text, ',');
  if (parts.size() != 4) Refuse("--window", "X1,Y1,X2,Y2");
  return Window{IntegerOf("--window", parts[0]), IntegerOf("--window", parts[1]),
                IntegerOf("--window", parts[2]), IntegerOf("--window", parts[3])};
}

ProgressChoice ParseProgress(const std::string& text) {
  if (text == "auto") return ProgressChoice::Automatic;
  if (text == "bar") return ProgressChoice::Bar;
  if (text == "lines") return ProgressChoice::Lines;
  if (text == "none") return ProgressChoice::None;
  Refuse("--progress", "auto, bar, lines or none");
}

}  // namespace

CaptureOptions ParseCaptureOptions(const std::vector<std::string>& arguments) {
  CaptureOptions options;
  CapturePlan& plan = options.plan;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    const auto value = [&]() -> const std::string& {
      if (i + 1 >= arguments.size()) throw UsageError(option + " needs a value");
      return arguments[++i];
    };
    if (option == "--help" || option == "-h") {
      options.help = true;
    } else if (option == "--version") {
      options.version = true;
    } else if (option == "--script") {
      options.script = value();
    } else if (option == "--plugin") {
      options.plugin = value();
    } else if (option == "--vendor-dir") {
      options.vendorDir = value();
    } else if (option == "--out") {
      options.outputDir = value();
    } else if (option == "--name") {
      options.name = value();
      if (options.name.empty()) Refuse(option, "a file name");
    } else if (option == "--trace") {
      options.trace = value();
    } else if (option == "--raw") {
      options.raw = value();
    } else if (option == "--no-png") {
      options.png = false;
    } else if (option == "--progress") {
      options.progress = ParseProgress(value());
    } else if (option == "--exposure") {
      const double seconds = RealOf(option, value());
      if (std::fabs(seconds) > 1e6) Refuse(option, "seconds");
      plan.exposureMs = static_cast<int32_t>(std::llround(seconds * 1000.0));
    } else if (option == "--bin") {
      ParseBinning(value(), plan);
    } else if (option == "--window") {
      plan.window = ParseWindow(value());
    } else if (option == "--dark") {
      plan.dark = true;
    } else if (option == "--high-speed") {
      plan.highSpeed = true;
    } else if (option == "--ccd") {
      plan.ccd = IntegerOf(option, value());
    } else if (option == "--cool") {
      plan.setPoint = RealOf(option, value());
    } else if (option == "--tolerance") {
      plan.tolerance = RealOf(option, value());
      if (plan.tolerance < 0) Refuse(option, "degrees from 0");
    } else if (option == "--cool-timeout") {
      plan.coolingTimeout = Duration(option, value());
    } else if (option == "--timeout") {
      plan.timeout = Duration(option, value());
    } else {
      throw UsageError("unknown option " + option);
    }
  }
  return options;
}

std::string CaptureUsage() {
  return R"(Usage: ambrel-capture [options]          take one exposure
       ambrel-capture --script FILE        run raw commands against the plug-in

The tool is a host of the Ambrel camera plug-in: it loads Ambrel.dll from its
own folder and drives a whole session through the plug-in's exports. The
camera library libfli.dll is found next to the tool (or in --vendor-dir).

Exposure:
  --exposure SECONDS     exposure time (default 1)
  --dark                 a dark frame: the shutter stays closed
  --bin N | NxM          binning (default 1)
  --window X1,Y1,X2,Y2   window in unbinned pixels from 1 on the readout area
                         (default: the visible area of the readout mode)
  --high-speed           the camera's high-speed readout (ParamSetup1=TRUE)
  --cool C               cool to this set point first, degrees Celsius
  --tolerance C          how close to the set point is close enough (default 1)
  --cool-timeout SECONDS how long cooling may take (default 600)
  --timeout SECONDS      how long the camera may take past the exposure time,
                         and how long the readout may take (default 60)
  --ccd N                the camera record, "CCD#" (default 1)

Output:
  --out DIR              folder for the files (default: the current folder)
  --name NAME            NAME.fits and NAME.png (default: frame)
  --no-png               no preview
  --raw FILE             the host buffer as received: 16-bit little-endian
  --trace FILE           the protocol transcript: every command and answer
  --progress auto|bar|lines|none
                         a bar on a terminal, plain lines otherwise (auto)

Plug-in:
  --plugin PATH          the plug-in file (default: Ambrel.dll beside the tool)
  --vendor-dir DIR       where the plug-in finds libfli.dll first

Script mode runs each line of FILE (e.g. "InitExposure CCD#=1 ClockMode=1
Exposure=1000 ...") and prints every answer and every raised message as a
transcript; a transcript given as FILE is replayed and its answers compared.
Exit status: 0 done, 1 a failure (the plug-in's text is shown) or answers that
differ, 2 a bad command line or script.
)";
}

}  // namespace ambrel::tools
