// The setup page: HTML forms without scripts that show, for each device, the
// plug-in's identification, the camera, the connection and the temperature,
// and set the high-speed readout and the plug-in's language. Pure functions, any
// thread.
#pragma once

#include "alpaca/CameraOwner.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ambrel::alpaca {

// The languages the setup page offers: Windows language identifiers.
struct LanguageChoice {
  uint32_t id;
  const char* name;
};
inline constexpr LanguageChoice kLanguages[] = {{0x0409, "English"}, {0x0407, "Deutsch"}};

// A device the page shows: its number and a copy of its owner's state.
struct SetupDevice {
  int number = 0;
  CameraView view;
};

// The page of the devices given (every device served, or one), each with
// its form, posted to /setup/v1/camera/N/setup; `notice` is a line shown
// above them (the last change's outcome), empty for none; `token` goes back
// with every form (a page of another site cannot know it); `logLines` the
// log's last lines, shown below them.
std::string SetupPageHtml(const std::vector<SetupDevice>& devices, const std::string& notice,
                          const std::string& token, const std::vector<std::string>& logLines = {});
// The path a device's form is posted to.
std::string SetupFormPath(int number);

std::string HtmlEscape(const std::string& text);

}  // namespace ambrel::alpaca
