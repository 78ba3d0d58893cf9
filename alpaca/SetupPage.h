// The setup page: an HTML form without scripts that shows the plug-in's
// identification, the camera, the connection and the temperature, and sets
// the high-speed readout and the plug-in's language. Pure functions, any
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

// The page; `notice` is a line shown above the form (the last change's
// outcome), empty for none; `token` goes back with the form (a page of
// another site cannot know it); `logLines` the log's last lines, shown below
// it.
std::string SetupPageHtml(const CameraView& view, const std::string& formPath, const std::string& notice,
                          const std::string& token, const std::vector<std::string>& logLines = {});

std::string HtmlEscape(const std::string& text);

}  // namespace ambrel::alpaca
