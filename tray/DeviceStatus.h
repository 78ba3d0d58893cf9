// What the tray launcher shows of the server's devices: each configured
// camera's state and temperature as read through the server's own HTTP API,
// and the one text of the icon's tooltip built from them. Pure functions on
// text and values; any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::tray {

enum class DeviceState { Disconnected, Idle, Exposing, ReadingOut, Error };

// One device of /management/v1/configureddevices.
struct ConfiguredDevice {
  std::string type;  // "Camera"
  int number = 0;
};

// One device as the last poll found it.
struct DeviceReport {
  ConfiguredDevice device;
  DeviceState state = DeviceState::Error;
  std::optional<double> temperature;  // C; none when not connected or not read
};

// The devices of a configureddevices answer; empty when the answer is not
// the JSON the API gives.
std::vector<ConfiguredDevice> ParseConfiguredDevices(const std::string& body);

// The "Value" of a member's answer when its ErrorNumber is 0, as JSON text
// ("true", "2", "-9.5"); none for an error answer or one that is not JSON.
std::optional<std::string> MemberValue(const std::string& body);

// The state from a device's connected and camerastate values (Alpaca's
// CameraStates: 0 idle, 1 waiting, 2 exposing, 3 reading, 4 download,
// 5 error); a camerastate that could not be read is an error; a device
// not connected is disconnected, or in error when it reads CameraState 5
// (its plug-in's worker was lost).
DeviceState StateOf(bool connected, std::optional<int> cameraState);

// "disconnected", "idle", "exposing", "reading out", "error".
const char* StateWord(DeviceState state);

// GET of a path of the server's API: the answer's body, or none when the
// server did not answer with 200.
using ApiGet = std::function<std::optional<std::string>(const std::string& path)>;

// Reads every configured device's state and temperature through `get`:
// configureddevices, then per device connected, camerastate and (when
// connected) ccdtemperature. None when the device list cannot be read.
std::optional<std::vector<DeviceReport>> PollDevices(const ApiGet& get);

// The tooltip's text of a running server at `address` ("127.0.0.1:11111"):
// its first line names the server, then one line per device
// ("Camera 0: exposing, -9.8 C"). At most kTipLength characters (the
// notification area's limit), cut at the end.
std::string RunningText(const std::string& address, const std::vector<DeviceReport>& devices);
// The text of a server whose device list could not be read.
std::string NotAnsweringText(const std::string& address);
// The text of a server that has started but not said where it serves yet.
std::string StartingText();
// The text of a server that ended on its own, with its exit status and its
// last line of output.
std::string EndedText(unsigned long exitStatus, const std::string& lastLine);

inline constexpr std::size_t kTipLength = 127;

}  // namespace ambrel::tray
