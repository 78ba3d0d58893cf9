/*
 * Asks the server for its devices through a GET function of the caller's, and turns the answers
 * into a state per device and into short texts. PollDevices reads the list and then queries each
 * device through ReadValue, which builds the path, fetches the body and lets MemberValue accept
 * only an answer without an error. A failed read becomes an empty optional on the way, so it marks
 * that device and the poll goes on to the next.
 */
#include "tray/DeviceStatus.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace ambrel::tray {

namespace {

using Json = nlohmann::json;

std::optional<Json> ParseJson(const std::string& body) {
  // With exceptions off, text that is no JSON comes back as a discarded value, which the next line
  // tests.
  Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

std::string Limited(std::string text) {
  // Cuts off the end, so in a long list the later devices are lost first.
  if (text.size() > kTipLength) text.resize(kTipLength);
  return text;
}

std::string Temperature(double celsius) {
  char text[32];
  // Adding 0.0 turns a negative zero into a plain one: -0.04 rounds to -0.0 and would otherwise
  // print as "-0.0 C".
  std::snprintf(text, sizeof text, "%.1f C", std::round(celsius * 10.0) / 10.0 + 0.0);
  return text;
}

std::string ApiPath(const ConfiguredDevice& device, const char* member) {
  std::string type = device.type;
  // Lowers ASCII letters only, whatever the locale, so "Camera" gives a path such as
  // /api/v1/camera/0/connected.
  for (char& c : type) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return "/api/v1/" + type + "/" + std::to_string(device.number) + "/" + member;
}

std::optional<Json> ReadValue(const ApiGet& get, const ConfiguredDevice& device, const char* member) {
  const std::optional<std::string> body = get(ApiPath(device, member));
  if (!body) return std::nullopt;
  const std::optional<std::string> value = MemberValue(*body);
  if (!value) return std::nullopt;
  // A JSON null is still a value here, so the callers check the type before they read it.
  return Json::parse(*value, nullptr, false);
}

}  // namespace

std::vector<ConfiguredDevice> ParseConfiguredDevices(const std::string& body) {
  std::vector<ConfiguredDevice> devices;
  const std::optional<Json> json = ParseJson(body);
  // The key is checked first, because operator[] on a const object has no defined result for a
  // missing one. An unreadable body gives the same empty list as a server without devices.
  if (!json || !json->contains("Value") || !(*json)["Value"].is_array()) return devices;
  for (const Json& entry : (*json)["Value"]) {
    // A malformed entry is skipped and the others are kept.
    if (!entry.is_object() || !entry.contains("DeviceType") || !entry["DeviceType"].is_string() ||
        !entry.contains("DeviceNumber") || !entry["DeviceNumber"].is_number_integer())
      continue;
    devices.push_back({entry["DeviceType"].get<std::string>(), entry["DeviceNumber"].get<int>()});
  }
  return devices;
}

std::optional<std::string> MemberValue(const std::string& body) {
  const std::optional<Json> json = ParseJson(body);
  if (!json || !json->contains("Value")) return std::nullopt;
  const auto error = json->find("ErrorNumber");
  // An answer without an error number counts as failed, just like one with a number other than 0.
  if (error == json->end() || !error->is_number_integer() || error->get<int>() != 0) return std::nullopt;
  return (*json)["Value"].dump();
}

DeviceState StateOf(bool connected, std::optional<int> cameraState) {
  // A device whose plug-in's worker was lost reads disconnected with CameraState 5 until it connects again.
  if (!connected) return cameraState == 5 ? DeviceState::Error : DeviceState::Disconnected;
  if (!cameraState) return DeviceState::Error;
  switch (*cameraState) {
    case 0: return DeviceState::Idle;
    case 1:
    case 2: return DeviceState::Exposing;
    case 3:
    case 4: return DeviceState::ReadingOut;
    // Takes in 5 as well as any number outside the known states.
    default: return DeviceState::Error;
  }
}

const char* StateWord(DeviceState state) {
  switch (state) {
    case DeviceState::Disconnected: return "disconnected";
    case DeviceState::Idle: return "idle";
    case DeviceState::Exposing: return "exposing";
    case DeviceState::ReadingOut: return "reading out";
    case DeviceState::Error: break;
  }
  return "error";
}

std::optional<std::vector<DeviceReport>> PollDevices(const ApiGet& get) {
  const std::optional<std::string> list = get("/management/v1/configureddevices");
  // Only a failed request for the list makes the whole poll fail; an empty list gives an empty
  // vector.
  if (!list) return std::nullopt;
  std::vector<DeviceReport> reports;
  for (const ConfiguredDevice& device : ParseConfiguredDevices(*list)) {
    DeviceReport report;
    report.device = device;
    const std::optional<Json> connected = ReadValue(get, device, "connected");
    // Without a clear yes or no, nothing more is asked of the device.
    if (!connected || !connected->is_boolean()) {
      report.state = DeviceState::Error;
    } else if (!connected->get<bool>()) {
      // Asked even of a disconnected device, since StateOf tells a lost worker by this number.
      const std::optional<Json> state = ReadValue(get, device, "camerastate");
      report.state = StateOf(false, state && state->is_number_integer() ? std::optional<int>(state->get<int>())
                                                                        : std::nullopt);
    } else {
      const std::optional<Json> state = ReadValue(get, device, "camerastate");
      report.state = StateOf(true, state && state->is_number_integer() ? std::optional<int>(state->get<int>())
                                                                       : std::nullopt);
      const std::optional<Json> temperature = ReadValue(get, device, "ccdtemperature");
      // A temperature that cannot be read stays unset; the state keeps its value and RunningText
      // leaves the figure out.
      if (temperature && temperature->is_number()) report.temperature = temperature->get<double>();
    }
    reports.push_back(report);
  }
  return reports;
}

std::string RunningText(const std::string& address, const std::vector<DeviceReport>& devices) {
  std::string text = "Ambrel Alpaca server " + address;
  if (devices.empty()) text += "\nno device configured";
  for (const DeviceReport& report : devices) {
    text += "\n" + report.device.type + " " + std::to_string(report.device.number) + ": " + StateWord(report.state);
    if (report.temperature) text += ", " + Temperature(*report.temperature);
  }
  return Limited(text);
}

std::string NotAnsweringText(const std::string& address) {
  return Limited("Ambrel Alpaca server " + address + "\nnot answering");
}

std::string StartingText() { return "Ambrel Alpaca server\nstarting"; }

std::string EndedText(unsigned long exitStatus, const std::string& lastLine) {
  std::string text = "Ambrel Alpaca server has stopped (exit " + std::to_string(exitStatus) + ")";
  // Without a last line the text stays a single line, with no empty one below.
  if (!lastLine.empty()) text += "\n" + lastLine;
  return Limited(text);
}

}  // namespace ambrel::tray
