/*
 * Builds the setup page as one string of HTML from copies of the devices' state. The page function
 * writes the frame, the notice and the log lines, and calls a section builder for each device,
 * which writes a table of its state and then its form. Texts from the plug-in, the camera and the
 * log are escaped at the point where they enter the markup, so they are passed around raw until
 * then. The form's action comes from the exported path function, which keeps one spelling of that
 * path.
 */
#include "alpaca/SetupPage.h"

#include "platform/TextConversion.h"

#include <cstdio>

namespace ambrel::alpaca {

// Works in a single pass, so the ampersands it adds are not escaped again. Both kinds of quote are
// replaced, which lets the result stand inside a quoted attribute too. Bytes of a multi-byte UTF-8
// character are 0x80 or above, match no case and pass unchanged.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

namespace {

// Escapes the name and the value itself: a caller that escaped them first would make the entities
// visible on the page.
std::string Row(const std::string& name, const std::string& value, const std::string& id) {
  return "<tr><th>" + HtmlEscape(name) + "</th><td id=\"" + id + "\">" + HtmlEscape(value) + "</td></tr>\n";
}

const char* LinkText(LinkState link) {
  switch (link) {
    case LinkState::Connected: return "connected";
    case LinkState::Connecting: return "connecting";
    default: return "not connected";
  }
}

}  // namespace

std::string SetupFormPath(int number) { return "/setup/v1/camera/" + std::to_string(number) + "/setup"; }

namespace {

// One device's table and form; `suffix` keeps the element ids of several
// devices apart ("" for a page of one).
std::string DeviceSection(const SetupDevice& device, const std::string& token, const std::string& suffix) {
  const CameraView& view = device.view;
  const auto& id = view.identity;
  std::string temperature = "not read";
  if (view.temperature) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f C", *view.temperature);
    temperature = text;
    // The cooler's state is shown only beside a temperature that was read. The buffer can be used
    // again because its first text is already copied into the string.
    if (view.coolerOn) {
      std::snprintf(text, sizeof text, " (cooler on, set point %.2f C)", view.setPoint);
      temperature += text;
    }
  }
  std::string camera = view.listedCamera.empty() ? "none attached" : view.listedCamera;
  if (!view.facts.sensorName.empty()) camera += " (" + view.facts.sensorName + ")";
  std::string connection = LinkText(view.link);
  // The reasons are shown only while disconnected, so an old failure does not stand beside a
  // working connection. A lost worker takes precedence over a failed attempt when both texts are
  // set.
  if (view.link == LinkState::Disconnected && !view.workerLoss.empty())
    connection += ": " + view.workerLoss;
  else if (view.link == LinkState::Disconnected && !view.connectFailure.empty())
    connection += ": the last attempt failed: " + view.connectFailure;

  std::string html = "<table>\n";
  html += Row("Plug-in", ToUtf8(id.name) + " " + ToUtf8(id.version) + " (" + ToUtf8(id.description) + ", " +
                             ToUtf8(id.author) + ", " + ToUtf8(id.date) + ")",
              "plugin" + suffix);
  html += Row("Camera", camera, "camera" + suffix);
  html += Row("Connection", connection, "connection" + suffix);
  html += Row("Temperature", temperature, "temperature" + suffix);
  html += "</table>\n<form method=\"post\" action=\"" + HtmlEscape(SetupFormPath(device.number)) + "\">\n";
  html += "<input type=\"hidden\" name=\"token\" value=\"" + HtmlEscape(token) + "\">\n";
  // A browser sends a checkbox only when it is ticked, so a posted form without this field means
  // off.
  html += "<p><label><input type=\"checkbox\" name=\"fastreadout\" value=\"on\"";
  if (view.settings.fastReadout) html += " checked";
  html += "> High speed readout (the camera connects again when this changes)</label></p>\n";
  html += "<p><label>Language of the plug-in <select name=\"language\">";
  html += "<option value=\"0\"";
  // A language that is neither 0 nor in the list selects no option, and a browser then shows the
  // first one, "(unchanged)".
  if (view.language == 0) html += " selected";
  html += ">(unchanged)</option>";
  for (const LanguageChoice& choice : kLanguages) {
    // The identifier goes out in decimal: 0x0409 becomes 1033 and 0x0407 becomes 1031.
    html += "<option value=\"" + std::to_string(choice.id) + "\"";
    if (view.language == choice.id) html += " selected";
    html += ">" + std::string(choice.name) + "</option>";
  }
  html += "</select></label></p>\n<p><input type=\"submit\" value=\"Apply\"></p>\n</form>\n";
  return html;
}

}  // namespace

std::string SetupPageHtml(const std::vector<SetupDevice>& devices, const std::string& notice,
                          const std::string& token, const std::vector<std::string>& logLines) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<title>ambrel-alpaca setup</title></head><body>\n";
  // With no devices this is false, so front() is not called on an empty list; the heading then
  // says 0 cameras and no section follows.
  const bool one = devices.size() == 1;
  html += one ? "<h1>ambrel-alpaca: camera " + std::to_string(devices.front().number) + "</h1>\n"
              : "<h1>ambrel-alpaca: " + std::to_string(devices.size()) + " cameras</h1>\n";
  if (!notice.empty()) html += "<p id=\"notice\">" + HtmlEscape(notice) + "</p>\n";
  for (const SetupDevice& device : devices) {
    if (!one) html += "<h2 id=\"camera-" + std::to_string(device.number) + "\">camera " + std::to_string(device.number) + "</h2>\n";
    html += DeviceSection(device, token, one ? "" : "-" + std::to_string(device.number));
  }
  if (!logLines.empty()) {
    html += "<h2>The log's last lines</h2>\n<pre id=\"log\">";
    // Inside the preformatted block the line break after each entry is what separates the lines on
    // the page.
    for (const std::string& line : logLines) html += HtmlEscape(line) + "\n";
    html += "</pre>\n";
  }
  html += "</body></html>\n";
  return html;
}

}  // namespace ambrel::alpaca
