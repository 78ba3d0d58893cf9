// ambrel-conform: checks a camera plug-in of the host through its three
// exports, as a host would use it, and reports each rule of the protocol
// as passed, failed (expected and actual), warned of (likewise, for a rule
// of warning severity), skipped, or not run. The
// checker's process supervises; a worker process of the same program
// (its hidden worker mode) loads the plug-in and makes the calls.
#include "conform/CheckContext.h"
#include "conform/CheckPlan.h"
#include "conform/CommandLine.h"
#include "conform/PluginLibrary.h"
#include "conform/Supervisor.h"
#include "conform/Text.h"
#include "conform/WorkerMode.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdlib>
#include <iostream>

using namespace ambrel::conform;

namespace {

// A number of seconds, from 0 or above 0, refused in plain words (CLI11's
// own number checks print the largest double as the range's end).
CLI::Validator SecondsFrom(bool zeroAllowed) {
  return CLI::Validator(
      [zeroAllowed](std::string& text) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        if (text.empty() || *end != 0 || !std::isfinite(value)) return "not a number of seconds: " + text;
        if (value < 0 || (!zeroAllowed && value == 0))
          return std::string(zeroAllowed ? "below 0 s: " : "not above 0 s: ") + text;
        return std::string();
      },
      zeroAllowed ? "SECONDS >= 0" : "SECONDS > 0");
}

}  // namespace

int main(int argc, char** argv) {
  ConformOptions options;
  std::string plugin;
  bool list = false;
  CLI::App app{"Checks a camera plug-in of the host against the protocol, through its exports only.",
               "ambrel-conform"};
  app.add_option("plugin", plugin, "The plug-in DLL; a vendor library it loads is looked for beside it");
  app.add_option("--junit", options.junitPath, "Also write the results as JUnit XML to FILE");
  app.add_flag("--no-cooling", options.noCooling, "Send no cooler set point");
  app.add_option("--max-exposure", options.maxExposure,
                 "Start no exposure longer than SECONDS (default: up to 3 s are used)")
      ->check(SecondsFrom(true));
  app.add_option("--time-budget", options.timeBudget,
                 "Bound the whole run: no check starts after SECONDS, a worker still busy one call "
                 "limit later is stopped (0: no budget)")
      ->check(SecondsFrom(true));
  app.add_option("--tolerance", options.tolerance,
                 "Lateness allowed to the end of an exposure, SECONDS (default 1.5)")
      ->check(SecondsFrom(true));
  app.add_option("--cycles", options.cycles, "Load/unload cycles after the session (default 3)")
      ->check(CLI::Range(0, 100));
  app.add_option("--ccd", options.ccd, "The camera record to use, 1 or 2 (default 1)")
      ->check(CLI::Range(1, 2));
  app.add_option("--call-limit", options.callLimit,
                 "A call into the plug-in that has not returned after SECONDS is a hang (default 30)")
      ->check(SecondsFrom(false));
  app.add_flag("--list", list, "List the checks and exit");
  // The worker mode, for the checker's own use: no group, so not in --help.
  WorkerOrders orders;
  std::string workerSteps, workerReplay;
  app.add_option("--worker-channel", orders.channel)->group("");
  app.add_option("--worker-parent", orders.supervisor)->group("");
  app.add_option("--worker-steps", workerSteps)->group("");
  app.add_option("--worker-replay", workerReplay)->group("");

  std::vector<std::string> arguments = CommandLineArguments(argc, argv);
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend() - 1);
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    // --help and --version end well; any other parse error is a bad command line.
    const int status = app.exit(error);
    return status == 0 ? kExitPassed : kExitBadCommandLine;
  }
  if (list) {
    for (const CheckRule& rule : CheckCatalogue())
      std::cout << rule.name << "  [" << rule.group << "]  " << rule.rule << "\n";
    return kExitPassed;
  }
  if (plugin.empty()) {
    std::cerr << "ambrel-conform: the plug-in file is missing\n" << app.help();
    return kExitBadCommandLine;
  }
  options.plugin = AbsolutePath(Utf16(plugin));
  if (!FileExists(options.plugin)) {
    std::cerr << "ambrel-conform: no such file: " << plugin << "\n";
    return kExitBadCommandLine;
  }

  if (orders.channel != 0) {
    orders.steps = SplitNames(workerSteps);
    orders.replay = SplitNames(workerReplay);
    return RunWorker(options, orders);
  }
  return RunSupervised(options, std::cout);
}
