// ambrel-alpaca-tray: starts ambrel-alpaca.exe (beside it) with its own
// arguments and without a console window, and shows it in the notification
// area until Quit (tray/TrayLauncher). A Windows program of the GUI
// subsystem: it has no console of its own.

#include "hostkit/ProgramDirectory.h"
#include "platform/TextConversion.h"
#include "tray/TrayLauncher.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

using namespace ambrel;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  for (int i = 1; argv && i < count; ++i) arguments.push_back(ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
  if (argv) LocalFree(argv);
  const std::string server = ToUtf8(hostkit::ProgramDirectory()) + "ambrel-alpaca.exe";
  tray::TrayLauncher launcher(server, arguments);
  return launcher.Run();
}
