// The tray launcher: a hidden window with an icon in the notification area
// for one Alpaca server that it starts (tray/ServerProcess) and watches
// (tray/StatusPoller). The icon's tooltip, and the window's text, say each
// device's state and temperature, or that the server has ended and why; its
// menu opens the setup page and the log, starts a server that ended again,
// and quits, which stops the server as a console close does.
// Threads: everything on the program's main thread, which runs the message
// loop; the poller and the server's reader only post messages to the window.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace ambrel::tray {

class TrayLauncher {
public:
  // `server`: ambrel-alpaca.exe's path; `arguments`: passed on to it.
  TrayLauncher(std::string server, std::vector<std::string> arguments);
  ~TrayLauncher();
  TrayLauncher(const TrayLauncher&) = delete;
  TrayLauncher& operator=(const TrayLauncher&) = delete;

  // Makes the window and the icon, starts the server and runs the message
  // loop until Quit: 0 when the server stopped cleanly then (or had ended
  // already), 1 when it had to be ended or the window could not be made.
  int Run();

  struct State;

private:
  std::unique_ptr<State> state_;
};

}  // namespace ambrel::tray
