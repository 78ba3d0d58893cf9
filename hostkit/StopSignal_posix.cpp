#include "hostkit/StopSignal.h"

#include <csignal>

namespace ambrel::hostkit {

namespace {

extern "C" void OnSignal(int signal) { StopEntry(signal == SIGINT ? StopReason::Interrupt : StopReason::Close); }

}  // namespace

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
