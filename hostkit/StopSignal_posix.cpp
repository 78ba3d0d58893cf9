#include "hostkit/StopSignal.h"

#include <csignal>
#include <cerrno>
#include <thread>

#include <unistd.h>

namespace ambrel::hostkit {

namespace {

extern "C" void OnSignal(int signal) { StopEntry(signal == SIGINT ? StopReason::Interrupt : StopReason::Close); }

// The input's watch: reads until the input ends, then stops the program as
// SIGTERM does; the program sees it at its next look.
void WatchInput() {
  char buffer[256];
  for (;;) {
    const ssize_t read = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (read > 0) continue;
    if (read < 0 && errno == EINTR) continue;
    break;
  }
  StopEntry(StopReason::Close);
}

}  // namespace

void WatchInputEnd() {
  static const bool started = [] {
    std::thread(WatchInput).detach();
    return true;
  }();
  (void)started;
}

void InstallStopHandler(std::function<void()>) {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
    return true;
  }();
  (void)installed;
}

bool GenerateInterrupt() { return std::raise(SIGINT) == 0; }

void StopCompleted() {}

}  // namespace ambrel::hostkit
