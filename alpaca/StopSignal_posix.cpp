/*
 * Records the first stop signal in a flag that the owner thread polls; the wake callback is
 * ignored, so a stop is noticed only at the next StopRequested.
 */
#include "alpaca/StopSignal.h"

#include <csignal>

namespace ambrel::alpaca {

namespace {

volatile std::sig_atomic_t reason = static_cast<int>(StopReason::None);

extern "C" void OnSignal(int signal) {
  // The first signal wins: a SIGTERM after Ctrl-C leaves Interrupt in place.
  if (reason == static_cast<int>(StopReason::None))
    reason = static_cast<int>(signal == SIGINT ? StopReason::Interrupt : StopReason::Close);
}

}  // namespace

void InstallStopHandler(std::function<void()>) {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

StopReason StopRequested() { return static_cast<StopReason>(static_cast<int>(reason)); }

void StopCompleted() {}

}  // namespace ambrel::alpaca
