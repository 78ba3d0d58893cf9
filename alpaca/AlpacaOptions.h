// The server's command line. Pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::alpaca {

// One device served: `--plugin PATH`, and the `--camera N` and `--trace FILE`
// that follow it (or come before the first `--plugin`, for the first device).
struct DeviceOptions {
  std::optional<std::string> plugin;  // default: Ambrel.dll beside the program
  int ccd = 1;                        // the camera record "CCD#" the commands name: 1 or 2
  std::optional<std::string> trace;   // this device's transcript, a new file
};

struct AlpacaOptions {
  std::vector<DeviceOptions> devices;    // numbers 0, 1, ... in this order; at least one
  std::optional<std::string> vendorDir;  // where every plug-in finds libfli.dll first
  uint32_t callLimit = 25;               // seconds a plug-in call may take before its worker is ended
  uint16_t port = 11111;
  std::string listen = "127.0.0.1";
  bool discovery = true;
  double warmRate = 3.0;  // C per minute of the set point when the cooler goes off
  std::optional<std::string> log;  // default: alpaca/ServerLog.h's DefaultPath
  bool logDebug = false;           // --log-level debug: the GET polls too
  uint32_t imageMemoryMb = 256;  // the images' answer forms alive at once (alpaca/ImageMemory.h)
  // The bounds of a connection, in seconds, and how many may be open at once.
  uint32_t idleTimeout = 60;
  uint32_t requestTimeout = 15;
  uint32_t writeTimeout = 30;
  int maxConnections = 512;
  // --stop-on-input-end: the end of the standard input stops the server as a
  // console close does (for a program that starts this one and holds its input).
  bool stopOnInputEnd = false;
  // DNS names that the Host header may give besides the local ones.
  std::vector<std::string> allowHosts;
};

// The options, or the exit status when the program is to end at once (0
// after --help or --version, 2 after a bad command line, a --trace file that
// exists already, a second --camera or --trace for one device and a --trace
// named twice included; the text has been printed).
struct ParsedOptions {
  AlpacaOptions options;
  std::optional<int> exitStatus;
};

ParsedOptions ParseAlpacaOptions(const std::vector<std::string>& arguments);

}  // namespace ambrel::alpaca
