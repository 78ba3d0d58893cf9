/*
 * Turns the command line into the settings the server starts with, or into an exit status. The
 * arguments are read twice: CLI11 checks and converts them first, then SplitDevices walks the same
 * list in its given order, because only that order says which --camera and --trace belong to which
 * --plugin. The second pass leans on the first having refused bad values, so the two cannot be
 * swapped. The trace files are checked last, on the finished device list, and the first failure
 * ends the parse.
 */
#include "alpaca/AlpacaOptions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <system_error>

namespace ambrel::alpaca {
namespace {

// The value of `--name VALUE` or `--name=VALUE` at `arguments[k]`, which
// then moves past it; nothing when the argument is another one.
std::optional<std::string> ValueOf(const std::vector<std::string>& arguments, std::size_t& k, const std::string& name) {
  const std::string& argument = arguments[k];
  // Only the two-argument form advances k. It leaves k on the value, and the caller's own ++k then
  // steps over it, so a value is not taken for an option.
  if (argument == name) {
    if (k + 1 >= arguments.size()) return std::nullopt;  // CLI11 reports the missing value
    return arguments[++k];
  }
  // Searching back from position 0 tests the start of the argument only. For "--camera=2" the name
  // has 8 characters, so substr(9) gives "2"; "--camera=" gives an empty value rather than
  // nothing.
  if (argument.rfind(name + "=", 0) == 0) return argument.substr(name.size() + 1);
  return std::nullopt;
}

// The devices in the order of their --plugin options, each with the
// --camera and --trace that follow it; false (and why) for a device given
// one of them twice. The values themselves are checked by CLI11.
bool SplitDevices(const std::vector<std::string>& arguments, std::vector<DeviceOptions>& devices, std::string& why) {
  // Device 0 exists before any --plugin is seen, so the list is never empty and options ahead of
  // the first --plugin have a device to go to.
  devices.assign(1, DeviceOptions{});
  bool pluginSeen = false;
  std::vector<bool> cameraSeen(1, false);
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    if (arguments[k] == "--") break;
    if (auto plugin = ValueOf(arguments, k, "--plugin")) {
      // The first --plugin fills the device that is already there; each later one appends another.
      // "--camera 2 --plugin a --plugin b --camera 1" thus gives device 0 plug-in a with record 2,
      // and device 1 plug-in b with record 1.
      if (pluginSeen) {
        devices.emplace_back();
        cameraSeen.push_back(false);
      }
      pluginSeen = true;
      devices.back().plugin = *plugin;
    } else if (auto camera = ValueOf(arguments, k, "--camera")) {
      // A separate flag is needed because ccd has a default: a device holding 1 may have been
      // given --camera 1 or nothing. The trace is optional, so it shows by itself whether it was
      // set.
      if (cameraSeen.back()) {
        why = "--camera is given twice for device " + std::to_string(devices.size() - 1);
        return false;
      }
      cameraSeen.back() = true;
      int ccd = 0;
      std::from_chars(camera->data(), camera->data() + camera->size(), ccd);
      devices.back().ccd = ccd;
    } else if (auto trace = ValueOf(arguments, k, "--trace")) {
      if (devices.back().trace) {
        why = "--trace is given twice for device " + std::to_string(devices.size() - 1);
        return false;
      }
      devices.back().trace = *trace;
    }
  }
  return true;
}

}  // namespace

ParsedOptions ParseAlpacaOptions(const std::vector<std::string>& arguments) {
  ParsedOptions parsed;
  AlpacaOptions& options = parsed.options;
  CLI::App app("ambrel-alpaca: serves the camera of a plug-in of this host as an ASCOM Alpaca camera",
               "ambrel-alpaca");
  app.set_version_flag("--version", std::string("ambrel-alpaca ") + AMBREL_VERSION);
  // Seen here for their checks and the help; SplitDevices gives each device its own.
  std::vector<std::string> plugins;
  std::vector<int> cameras;
  std::vector<std::string> traces;
  app.add_option("--plugin", plugins,
                 "a plug-in to serve, device 0, 1, ... in the order given (the same file twice: two devices); "
                 "default: Ambrel.dll beside this program")
      ->take_all();
  app.add_option("--camera", cameras,
                 "after a --plugin: the camera record (CCD#, 1 or 2) its commands name; default 1")
      ->check(CLI::Range(1, 2))
      ->take_all();
  app.add_option("--vendor-dir", options.vendorDir, "where every plug-in finds libfli.dll first");
  // The upper bound also keeps main's conversion to milliseconds small: 600 * 1000 is 600000, well
  // within 32 bits. The default shown in the help is taken from the member's initialiser at this
  // point, so changing the header changes the help too.
  app.add_option("--call-limit", options.callLimit,
                 "seconds a plug-in call may take; past it the plug-in's worker is ended and started again")
      ->check(CLI::Range(1, 600))
      ->capture_default_str();
  app.add_option("--port", options.port, "the HTTP port (0: any free port)")->capture_default_str();
  app.add_option("--listen", options.listen,
                 "the IP address to serve (0.0.0.0: every network; Alpaca has no authentication)")
      ->capture_default_str();
  // The flag can only switch something on, while discovery is on by default, so it is read into
  // its own variable and inverted after the parse.
  bool noDiscovery = false;
  app.add_flag("--no-discovery", noDiscovery, "do not answer Alpaca discovery on UDP port 32227");
  app.add_option("--trace", traces,
                 "after a --plugin: write that device's transcript to this new file (never one that exists)")
      ->take_all();
  app.add_option("--log", options.log,
                 "the log file (default: ambrel-alpaca.log in the user's local application data folder)");
  std::string logLevel = "info";
  app.add_option("--log-level", logLevel, "info, or debug: every GET poll too")
      ->check(CLI::IsMember({"info", "debug"}))
      ->capture_default_str();
  // With at most 1024 MB, main's shift by 20 bits gives at most 1073741824 bytes, which fits even
  // a 32-bit size_t.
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
  // CLI11's vector overload takes arguments from the back, so it must be handed them in reverse.
  // It also consumes the vector, and the copy leaves the original order intact for SplitDevices.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    // --help and --version arrive as exceptions too: exit() prints their text and returns 0, while
    // the various codes of real errors are all folded into 2.
    app.parse(reversed);
  } catch (const CLI::ParseError& error) {
    parsed.exitStatus = app.exit(error) == 0 ? 0 : 2;
    return parsed;
  }
  std::string why;
  if (!SplitDevices(arguments, options.devices, why)) {
    std::cerr << "ambrel-alpaca: " << why << "\n";
    parsed.exitStatus = 2;
    return parsed;
  }
  options.discovery = !noDiscovery;
  options.logDebug = logLevel == "debug";
  std::error_code error;
  std::vector<std::string> named;
  for (const DeviceOptions& device : options.devices) {
    if (!device.trace) continue;
    // Two devices sharing one new file would both pass the existence test below, since nothing has
    // been created yet, so the names are also compared with each other.
    if (std::find(named.begin(), named.end(), *device.trace) != named.end()) {
      std::cerr << "ambrel-alpaca: --trace " << *device.trace << " is named for two devices\n";
      parsed.exitStatus = 2;
      return parsed;
    }
    named.push_back(*device.trace);
    // The overload with an error code does not throw, which matters because main calls this
    // function outside its try block. A path whose state cannot be determined counts as not
    // existing.
    if (std::filesystem::exists(std::filesystem::u8path(*device.trace), error)) {
      // The transcript of an earlier run is often the one that shows a fault: never replaced.
      std::cerr << "ambrel-alpaca: --trace " << *device.trace
                << " exists already; it is kept: name a new file or move it aside\n";
      parsed.exitStatus = 2;
      return parsed;
    }
  }
  return parsed;
}

}  // namespace ambrel::alpaca
