// How the capture session sees the stop events of the host kit
// (hostkit/StopSignal.h) between its calls into the plug-in: 0, nothing;
// 1, a first Ctrl-C: end in order (an exposure aborted, a readout waited
// for); 2, a second Ctrl-C or a close: end at once. It also runs the test
// hook that raises an event at the first poll of a named phase. Host's
// thread only.
#pragma once

#include <string>
#include <vector>

namespace ambrel::tools {

enum class SessionPhase { Cooling, Exposure, Readout, Delay, WarmUp };

// "cooling", "exposure", "readout", "delay", "warm-up".
const char* PhaseName(SessionPhase phase);

class SessionStops {
public:
  // `notes` receives how the test hook's events arrived.
  explicit SessionStops(std::vector<std::string>& notes) : notes_(notes) {}

  // Test hook: at the first poll of each phase named here, in order, a
  // Ctrl-C is asked of the system; "close:PHASE" hands a console close to
  // the handler's entry instead.
  void GenerateAt(std::vector<std::string> phases) { phases_ = std::move(phases); }

  // 0, 1 or 2 as above; runs the test hook for `phase`.
  int Level(SessionPhase phase);

  // A second Ctrl-C or a close: nothing is waited for any more.
  static bool AtOnce();

private:
  void RunTestHook(SessionPhase phase);

  std::vector<std::string>& notes_;
  std::vector<std::string> phases_;
};

}  // namespace ambrel::tools
