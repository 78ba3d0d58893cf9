/*
 * Ties the server process, the status poller and the notification icon together around one hidden
 * window. Run creates the window, whose messages WindowProcedure hands to State::Handle, and then
 * starts the server. The poller's and the reader's threads touch none of State; they post
 * kStatusChanged or kServerEnded, and the window thread fetches the text or exit status itself.
 * Quit stops everything and destroys the window, which ends the message loop with exitStatus.
 */
#include "tray/TrayLauncher.h"

#include "platform/Environment.h"
#include "platform/TextConversion.h"
#include "tray/DeviceStatus.h"
#include "tray/LocalHttp.h"
#include "tray/ServerCommandLine.h"
#include "tray/ServerProcess.h"
#include "tray/StatusPoller.h"
#include "tray/TrayCommands.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>

namespace ambrel::tray {

namespace {

constexpr UINT kIconEvent = WM_APP + 2;      // the icon's mouse events
constexpr UINT kStatusChanged = WM_APP + 3;  // the poller has a new text
constexpr UINT kServerEnded = WM_APP + 4;    // the server's process has ended
constexpr UINT kIconId = 1;
constexpr int kIconResource = 1;

// The pointer lasts only as long as `text`; a temporary passed here lives until the end of the
// full expression, which is enough for a single call.
const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace

struct TrayLauncher::State {
  std::string server;
  std::vector<std::string> arguments;
  HWND window = nullptr;
  HICON icon = nullptr;
  UINT taskbarCreated = 0;
  bool iconShown = false;
  bool ended = false;  // the server ended on its own
  int exitStatus = 1;
  std::string text;
  std::unique_ptr<ServerProcess> process;
  std::unique_ptr<StatusPoller> poller;  // reads the process: goes first

  // Serves adding, changing and removing alike: `flags` tells the shell which of the fields to
  // take.
  NOTIFYICONDATAW IconData(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kIconId;
    data.uFlags = flags;
    data.uCallbackMessage = kIconEvent;
    data.hIcon = icon;
    const std::u16string tip = FromUtf8(text.substr(0, kTipLength));
    // The structure starts zeroed and the copy stops one short of the array's size, so the tip
    // stays terminated.
    std::wcsncpy(data.szTip, Wide(tip), sizeof data.szTip / sizeof data.szTip[0] - 1);
    return data;
  }

  void AddIcon() {
    NOTIFYICONDATAW data = IconData(NIF_ICON | NIF_TIP | NIF_MESSAGE);
    // When the shell refuses the icon, iconShown stays false and later calls leave the icon alone
    // until AddIcon is run again.
    iconShown = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  }

  void RemoveIcon() {
    NOTIFYICONDATAW data = IconData(0);
    if (iconShown) Shell_NotifyIconW(NIM_DELETE, &data);
    iconShown = false;
  }

  void Show(std::string shown) {
    if (shown == text) return;
    // Stored before IconData is called, which takes the tip from it.
    text = std::move(shown);
    SetWindowTextW(window, Wide(FromUtf8(text)));
    NOTIFYICONDATAW data = IconData(NIF_TIP);
    if (iconShown) Shell_NotifyIconW(NIM_MODIFY, &data);
  }

  void StartServer() {
    ended = false;
    // The callbacks hold the window handle by value and post rather than send. A sent message
    // would wait for the window thread, which may itself be waiting to join the calling thread.
    const HWND target = window;
    process = std::make_unique<ServerProcess>(ServerCommandLine(server, arguments),
                                              [target] { PostMessageW(target, kServerEnded, 0, 0); });
    // After a failed start there is no reader thread and so no kServerEnded; the end is shown
    // here, with 1 as its status.
    if (!process->Start()) {
      ended = true;
      Show(EndedText(1, process->LastLine()));
      return;
    }
    ServerProcess* running = process.get();
    poller = std::make_unique<StatusPoller>([running] { return running->Address(); },
                                            [](const std::string& address, const std::string& path) {
                                              return HttpGet(address, path);
                                            },
                                            [target] { PostMessageW(target, kStatusChanged, 0, 0); });
    // The poller reports only changes from its first text, so that one is fetched here; after a
    // restart it replaces the message about the ended server.
    Show(poller->Text());
  }

  void ServerEnded() {
    // Does nothing while the process still runs or when its end has already been shown.
    if (!process || ended || !process->ExitStatus()) return;
    // With the poller gone, a kStatusChanged still in the queue is ignored and cannot overwrite
    // the text about the end.
    poller.reset();
    ended = true;
    Show(EndedText(*process->ExitStatus(), process->LastLine()));
  }

  void Quit() {
    // The poll thread reads the process through a plain pointer, so it is joined before the
    // process goes.
    poller.reset();
    exitStatus = 0;
    if (process && !ended) {
      // Blocks the window thread for up to 8000 ms. No status, meaning the process had to be
      // ended, counts as 1 just like a nonzero one.
      const std::optional<unsigned long> status = process->Stop(ServerProcess::kStopBoundMs);
      exitStatus = status && *status == 0 ? 0 : 1;
    }
    process.reset();
    // The shell knows the icon by its window and id, so it is removed while the window still
    // exists.
    RemoveIcon();
    // Sends WM_DESTROY before it returns, so exitStatus must be final by now.
    DestroyWindow(window);
  }

  std::optional<std::string> SetupPage() const {
    // No page before the ready line or after the server's exit: the menu entry is then grey and a
    // double click does nothing.
    const std::optional<std::string> address = process ? process->Address() : std::nullopt;
    if (!address) return std::nullopt;
    return "http://" + *address + "/setup";
  }

  void Open(const std::string& what) const {
    if (what.empty()) return;
    ShellExecuteW(window, L"open", Wide(FromUtf8(what)), nullptr, nullptr, SW_SHOWNORMAL);
  }

  void Command(TrayCommand command) {
    switch (command) {
      case TrayCommand::OpenSetupPage:
        if (const auto page = SetupPage()) Open(*page);
        break;
      case TrayCommand::OpenLog:
        Open(LogFile(arguments, platform::EnvironmentVariable("LOCALAPPDATA").value_or("")));
        break;
      case TrayCommand::StartAgain:
        // Checked again although the menu offers this only when ended, as WM_COMMAND can also come
        // from another program.
        if (ended) {
          // Same order as in Quit: the poller first, then the process it reads.
          poller.reset();
          process.reset();
          StartServer();
        }
        break;
      case TrayCommand::Quit:
        Quit();
        break;
    }
  }

  void ShowMenu() {
    const HMENU menu = CreatePopupMenu();
    if (!menu) return;
    const auto add = [menu](TrayCommand command, const wchar_t* label, bool enabled) {
      AppendMenuW(menu, MF_STRING | (enabled ? MF_ENABLED : MF_GRAYED), static_cast<UINT_PTR>(command), label);
    };
    add(TrayCommand::OpenSetupPage, L"Open the setup page", SetupPage().has_value());
    add(TrayCommand::OpenLog, L"Open the log", true);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    if (ended) add(TrayCommand::StartAgain, L"Start the server again", true);
    add(TrayCommand::Quit, L"Quit (stops the server)", true);
    POINT at{};
    GetCursorPos(&at);
    SetForegroundWindow(window);  // else the menu does not close when the user clicks elsewhere
    // Runs a message loop of its own while the menu is open, so status changes are still handled.
    // The choice arrives as WM_COMMAND.
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr);
    // An empty message after the menu makes it close properly the next time it is opened.
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(menu);
  }

  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    // The id is registered at run time, so it cannot be a case label. It is 0 until then, which
    // would match WM_NULL. The new taskbar has lost its icons, so ours is added again.
    if (message == taskbarCreated && taskbarCreated != 0) {  // the shell has restarted
      AddIcon();
      return 0;
    }
    switch (message) {
      case kStatusChanged:
        if (poller) Show(poller->Text());
        return 0;
      case kServerEnded:
        ServerEnded();
        return 0;
      case kQueryIconMessage:
        return iconShown ? 1 : 0;
      case kIconEvent:
        if (LOWORD(lParam) == WM_RBUTTONUP || LOWORD(lParam) == WM_CONTEXTMENU) ShowMenu();
        if (LOWORD(lParam) == WM_LBUTTONDBLCLK) Command(TrayCommand::OpenSetupPage);
        return 0;
      case WM_COMMAND:
        Command(static_cast<TrayCommand>(LOWORD(wParam)));
        return 0;
      case WM_ENDSESSION:
        // wParam is nonzero only when the session really ends. The server is stopped before
        // returning, as Windows may end the launcher right after.
        if (wParam) Quit();
        return 0;
      case WM_DESTROY:
        PostQuitMessage(exitStatus);
        return 0;
      default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
  }
};

namespace {

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* state = static_cast<TrayLauncher::State*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    // Set here because messages arrive, and Handle uses the window, before CreateWindowExW has
    // returned.
    state->window = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  }
  auto* state = reinterpret_cast<TrayLauncher::State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // State is null for messages that come before WM_NCCREATE.
  return state ? state->Handle(message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

TrayLauncher::TrayLauncher(std::string server, std::vector<std::string> arguments)
    : state_(std::make_unique<State>()) {
  state_->server = std::move(server);
  state_->arguments = std::move(arguments);
}

TrayLauncher::~TrayLauncher() = default;

int TrayLauncher::Run() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  state_->icon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
  if (!state_->icon) state_->icon = LoadIconW(nullptr, IDI_APPLICATION);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = WindowProcedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = state_->icon;
  windowClass.lpszClassName = kWindowClass;
  if (!RegisterClassW(&windowClass)) return 1;
  // A top-level window that is never shown: the shell's messages reach it,
  // and FindWindow finds it by its class.
  if (!CreateWindowExW(0, kWindowClass, L"Ambrel Alpaca server", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                       instance, state_.get()))
    return 1;
  state_->taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
  // Must come before StartServer, whose poll thread uses the sockets.
  LocalHttpStartup();
  // Before AddIcon, which takes this text as the icon's first tip.
  state_->Show(StartingText());
  state_->AddIcon();
  state_->StartServer();
  MSG message;
  // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}

}  // namespace ambrel::tray
