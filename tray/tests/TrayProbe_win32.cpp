// tray_probe: drives a running tray launcher through its hidden window, for
// the tests: prints the window's text (the tooltip's), asks whether the icon
// is in the notification area, or sends a menu command.
//   tray_probe text        the text; exit 3 when no launcher window exists
//   tray_probe icon        "1" or "0"; exit 3 likewise
//   tray_probe command ID  posts the menu command ID (tray/TrayCommands.h)
// One thread.

#include "tray/TrayCommands.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace ambrel::tray;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const HWND window = FindWindowW(kWindowClass, nullptr);
  if (!window) return 3;
  const std::string what = argv[1];
  if (what == "text") {
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    char utf8[2048] = {};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    std::fputs(utf8, stdout);
    return 0;
  }
  if (what == "icon") {
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, kQueryIconMessage, 0, 0, SMTO_ABORTIFHUNG, 5000, &answer)) return 4;
    std::printf("%u\n", static_cast<unsigned>(answer));
    return 0;
  }
  if (what == "command" && argc == 3) return PostMessageW(window, WM_COMMAND, std::atoi(argv[2]), 0) ? 0 : 4;
  return 2;
}
