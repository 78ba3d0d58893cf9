// What the tray launcher's hidden window answers, for the launcher itself
// and for the programs that drive it (its test probe): the window's class,
// the menu's commands (WM_COMMAND ids) and the message that asks whether the
// icon is in the notification area. The window's text is always the icon's
// tooltip text. Constants only; any thread.
#pragma once

namespace ambrel::tray {

inline constexpr wchar_t kWindowClass[] = L"AmbrelAlpacaTray";

enum class TrayCommand : unsigned {
  OpenSetupPage = 101,
  OpenLog = 102,
  StartAgain = 103,  // only while the server has ended on its own
  Quit = 104,
};

// WM_APP + 1, sent: answers 1 while the icon is in the notification area, 0 when not.
inline constexpr unsigned kQueryIconMessage = 0x8000 + 1;

}  // namespace ambrel::tray
