#include "alpaca/AlpacaOptions.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <system_error>

namespace ambrel::alpaca {

ParsedOptions ParseAlpacaOptions(const std::vector<std::string>& arguments) {
  ParsedOptions parsed;
  AlpacaOptions& options = parsed.options;
  CLI::App app("ambrel-alpaca: serves the camera of a plug-in of this host as an ASCOM Alpaca camera",
               "ambrel-alpaca");
  app.set_version_flag("--version", std::string("ambrel-alpaca ") + AMBREL_VERSION);
  app.add_option("--plugin", options.plugin, "the plug-in to load (default: Ambrel.dll beside this program)");
  app.add_option("--vendor-dir", options.vendorDir, "where the plug-in finds libfli.dll first");
  app.add_option("--port", options.port, "the HTTP port (0: any free port)")->capture_default_str();
  app.add_option("--listen", options.listen,
                 "the IP address to serve (0.0.0.0: every network; Alpaca has no authentication)")
      ->capture_default_str();
  bool noDiscovery = false;
  app.add_flag("--no-discovery", noDiscovery, "do not answer Alpaca discovery on UDP port 32227");
  app.add_option("--trace", options.trace, "write the plug-in's transcript to this new file (never one that exists)");
  app.add_option("--log", options.log,
                 "the log file (default: ambrel-alpaca.log in the user's local application data folder)");
  std::string logLevel = "info";
  app.add_option("--log-level", logLevel, "info, or debug: every GET poll too")
      ->check(CLI::IsMember({"info", "debug"}))
      ->capture_default_str();
  app.add_option("--image-memory", options.imageMemoryMb,
                 "MB that the images being sent may hold at once; a download past it is refused")
      ->check(CLI::Range(1, 1024))
      ->capture_default_str();
  app.add_option("--warm-rate", options.warmRate,
                 "C per minute at which CoolerOn=false brings the set point back to ambient")
      ->check(CLI::Range(0.1, 600.0))
      ->capture_default_str();
  app.add_option("--idle-timeout", options.idleTimeout, "seconds a kept-alive connection may wait for a request")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  app.add_option("--request-timeout", options.requestTimeout,
                 "seconds from a request's first byte to its last")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  app.add_option("--write-timeout", options.writeTimeout,
                 "seconds an answer may wait for the client to take a byte")
      ->check(CLI::Range(1, 3600))
      ->capture_default_str();
  app.add_option("--max-connections", options.maxConnections, "connections served at once (503 past them)")
      ->check(CLI::Range(1, 4096))
      ->capture_default_str();
  app.add_option("--allow-host", options.allowHosts,
                 "a DNS name of this computer that clients may use in the URL (besides localhost and its "
                 "own name); may be given several times")
      ->take_all();
  app.add_flag("--stop-on-input-end", options.stopOnInputEnd,
               "stop as when the console closes once the standard input ends (for a program that starts this one)");
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    parsed.exitStatus = app.exit(error) == 0 ? 0 : 2;
    return parsed;
  }
  options.discovery = !noDiscovery;
  options.logDebug = logLevel == "debug";
  std::error_code error;
  if (options.trace && std::filesystem::exists(std::filesystem::u8path(*options.trace), error)) {
    // The transcript of an earlier run is often the one that shows a fault: never replaced.
    std::cerr << "ambrel-alpaca: --trace " << *options.trace
              << " exists already; it is kept: name a new file or move it aside\n";
    parsed.exitStatus = 2;
  }
  return parsed;
}

}  // namespace ambrel::alpaca
