// The capture tool's command line. No state; any thread.
#pragma once

#include "tools/CaptureSession.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ambrel::tools {

enum class ProgressChoice { Automatic, Bar, Lines, None };

struct CaptureOptions {
  bool help = false;
  bool version = false;
  std::optional<std::string> script;      // script mode: the file of commands
  std::optional<std::string> plugin;      // default: the plug-in next to the tool
  std::optional<std::string> vendorDir;   // where libfli.dll is looked for first
  std::string outputDir = ".";
  std::string name = "frame";
  std::optional<std::string> trace;
  std::optional<std::string> raw;
  bool png = true;
  ProgressChoice progress = ProgressChoice::Automatic;
  CapturePlan plan;
};

// A command line the tool does not understand.
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The arguments after the program name; throws UsageError.
CaptureOptions ParseCaptureOptions(const std::vector<std::string>& arguments);

std::string CaptureUsage();

}  // namespace ambrel::tools
