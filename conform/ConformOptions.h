// What a run of the checker is asked to do, from its command line.
#pragma once

#include <string>

namespace ambrel::conform {

// The checker's exit statuses: every check passed, warned or was skipped; a
// check failed or could not run; a bad command line (or a --junit file that
// cannot be written).
constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadCommandLine = 2;

struct ConformOptions {
  std::u16string plugin;        // absolute path of the plug-in file
  std::string junitPath;        // --junit FILE, or empty
  bool noCooling = false;       // --no-cooling: no set point is sent
  double maxExposure = 3600;    // --max-exposure SECONDS: no longer exposure is started
  double timeBudget = 0;        // --time-budget SECONDS: 0 for none
  double tolerance = 1.5;       // --tolerance SECONDS: lateness allowed to an exposure's end
  int cycles = 3;               // --cycles N: load/unload cycles
  int ccd = 1;                  // --ccd N: the camera record used
  double callLimit = 30;        // --call-limit SECONDS: a call into the plug-in that takes longer hangs
};

}  // namespace ambrel::conform
