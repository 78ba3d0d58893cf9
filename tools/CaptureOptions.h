// The capture tool's command line, read with CLI11: long options with
// "--opt value" or "--opt=value", short ones for the common options, grouped
// help. Every value is checked here, in the user's units and with its range
// in the message, before anything touches the camera. No state; any thread.
#pragma once

#include "tools/CapturePlan.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ambrel::tools {

enum class ProgressChoice { Automatic, Bar, Lines, None };

// The name template without --name; a plan's sets that it would give the
// same names get {filter} or {bin} added (tools/SetNames.h).
constexpr char kDefaultNameTemplate[] = "{object}_{type}_{exp}s_{n:04}";

struct CaptureOptions {
  std::optional<std::string> script;      // script mode: the file of commands
  std::vector<std::string> ignoredKeys;   // script mode: answer keys not compared
  std::optional<std::string> plugin;      // default: the plug-in next to the tool
  std::optional<std::string> vendorDir;   // where libfli.dll is looked for first
  std::string outputDir = ".";
  std::string nameTemplate = kDefaultNameTemplate;
  bool nameGiven = false;                 // --name: the template is the user's
  double flatTolerance = 10.0;            // percent of a flat set's target the median may miss
  double saturatedShare = 0.1;            // percent of saturated pixels that flags a frame
  bool overwrite = false;
  std::optional<std::string> trace;
  std::optional<std::string> planFile;    // a night's sets (tools/PlanFile.h)
  bool raw = false;
  bool png = true;
  ProgressChoice progress = ProgressChoice::Automatic;
  CapturePlan plan;
};

// A command line the tool does not understand or whose values are out of range.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// What the command line asks for: options to run with, or a text to print
// (the help or the version) and nothing else to do.
struct ParsedCommandLine {
  CaptureOptions options;
  std::optional<std::string> printOnly;
};

// The arguments after the program name; throws UsageError.
ParsedCommandLine ParseCaptureOptions(const std::vector<std::string>& arguments);

// The keys whose values hang on the clock or the sensor: time stamps,
// temperatures, elapsed times and readout progress.
std::vector<std::string> VolatileKeys();

}  // namespace ambrel::tools
