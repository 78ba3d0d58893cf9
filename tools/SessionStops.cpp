/*
 * Condenses the process-wide stop events into a level that the session polls between its calls.
 * The optional test hook runs inside that poll and raises its event through the same host kit
 * state that a real one uses, so both take the same path afterwards. Each hook entry is used once,
 * and a note records how its event arrived.
 */
#include "tools/SessionStops.h"

#include "hostkit/StopSignal.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

namespace ambrel::tools {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kDeliveryPoll{20};
// How long the test hook waits for the system to deliver its Ctrl-C.
constexpr std::chrono::milliseconds kHookDeliveryWait{1000};

}  // namespace

const char* PhaseName(SessionPhase phase) {
  // Indexed by the enumerator's value, so the order must follow SessionPhase.
  static const char* const names[] = {"cooling", "exposure", "readout", "delay", "warm-up"};
  return names[static_cast<int>(phase)];
}

bool SessionStops::AtOnce() {
  return hostkit::StopRequested() == hostkit::StopReason::Close || hostkit::StopCount() >= 2;
}

void SessionStops::RunTestHook(SessionPhase phase) {
  if (phases_.empty()) return;
  constexpr std::string_view kClose = "close:";
  const bool close = phases_.front().compare(0, kClose.size(), kClose) == 0;
  const std::string wanted = close ? phases_.front().substr(kClose.size()) : phases_.front();
  const std::string during = PhaseName(phase);
  // Only the front entry is looked at: with "readout" before "exposure", polls during the exposure
  // raise nothing until the readout entry has been used.
  if (wanted != during) return;
  phases_.erase(phases_.begin());
  if (close) {
    // The system's close event cannot be generated: the handler's entry takes it.
    hostkit::StopEntry(hostkit::StopReason::Close);
    notes_.push_back("test hook: console close during the " + during + " through the handler's entry");
    return;
  }
  // Taken before the request, so that even an immediate delivery shows as a change.
  const int before = hostkit::StopCount();
  const bool asked = hostkit::GenerateInterrupt();
  const Clock::time_point deadline = Clock::now() + kHookDeliveryWait;
  while (asked && hostkit::StopCount() == before && Clock::now() < deadline) std::this_thread::sleep_for(kDeliveryPoll);
  if (hostkit::StopCount() == before) {
    hostkit::StopEntry(hostkit::StopReason::Interrupt);
    notes_.push_back("test hook: Ctrl-C during the " + during + " through the handler's entry (the system did not deliver it)");
  } else {
    notes_.push_back("test hook: Ctrl-C during the " + during + " delivered by the system");
  }
}

int SessionStops::Level(SessionPhase phase) {
  // Run first, so an event it raises already shows in this poll's result.
  RunTestHook(phase);
  // A close leaves the process seconds: nothing is waited for.
  if (AtOnce()) return 2;
  // A second Ctrl-C landing just after the test above still gives 1 here; the next poll gives 2.
  return std::min(hostkit::StopCount(), 1);
}

}  // namespace ambrel::tools
