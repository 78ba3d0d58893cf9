// setup_driver: goes through the setup program's (or the uninstaller's)
// pages as a user does, through their windows, for the tests. TITLE is the
// beginning of the program's window title ("Ambrel 1.10 Setup", "Ambrel 1.10
// Uninstall").
//   setup_driver TITLE page         the page's title: the header's, or the
//                                   welcome and finish pages' own
//   setup_driver TITLE next         presses the page's Next / Install /
//                                   Uninstall / Finish / Close button
//                                   (exit 4 while it is disabled)
//   setup_driver TITLE text ID TEXT sets the text of the page's control ID
//                                   (a directory page's folder field: 1019)
// Exit 3 when no such window exists. One thread.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The controls of the setup program's windows (NSIS's own numbers).
constexpr int kNextButton = 1;
constexpr int kHeaderTitle = 1037;
constexpr int kWelcomeTitle = 1201;

std::wstring Wide(const char* text) {
  wchar_t buffer[1024] = {};
  MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, 1024);
  return buffer;
}

std::string TextOf(HWND window) {
  wchar_t text[1024] = {};
  SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, nullptr);
  char utf8[4096] = {};
  WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
  return utf8;
}

// The program's window: a dialog whose title begins with `title` (NSIS adds
// the page's own words: "Ambrel 1.10 Setup: Installation Options").
struct Search {
  std::wstring title;
  HWND found = nullptr;
};

BOOL CALLBACK Visit(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  wchar_t name[64] = {};
  wchar_t text[512] = {};
  GetClassNameW(window, name, 64);
  GetWindowTextW(window, text, 512);
  if (std::wstring(name) == L"#32770" && std::wstring(text).rfind(search->title, 0) == 0 && IsWindowVisible(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND ProgramWindow(const std::wstring& title) {
  Search search{title};
  EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The page shown inside the program's window: its one child dialog.
HWND PageOf(HWND main) { return FindWindowExW(main, nullptr, L"#32770", nullptr); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const HWND main = ProgramWindow(Wide(argv[1]));
  if (!main) return 3;
  const std::string what = argv[2];
  if (what == "page") {
    const HWND header = GetDlgItem(main, kHeaderTitle);
    const HWND page = PageOf(main);
    const HWND welcome = page ? GetDlgItem(page, kWelcomeTitle) : nullptr;
    if (header && IsWindowVisible(header)) std::fputs(TextOf(header).c_str(), stdout);
    else if (welcome) std::fputs(TextOf(welcome).c_str(), stdout);
    return 0;
  }
  if (what == "next") {
    const HWND button = GetDlgItem(main, kNextButton);
    if (!button || !IsWindowEnabled(button) || !IsWindowVisible(button)) return 4;
    return PostMessageW(main, WM_COMMAND, MAKEWPARAM(kNextButton, BN_CLICKED), reinterpret_cast<LPARAM>(button)) ? 0
                                                                                                                 : 4;
  }
  if (what == "text" && argc == 5) {
    const HWND page = PageOf(main);
    const HWND control = page ? GetDlgItem(page, std::atoi(argv[3])) : nullptr;
    if (!control) return 4;
    const std::wstring text = Wide(argv[4]);
    return SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()), SMTO_ABORTIFHUNG,
                               5000, nullptr)
               ? 0
               : 4;
  }
  return 2;
}
