// Shows how a capture goes: the cooling, the exposure's countdown, then the
// readout percentage. On a terminal it is one progress bar line redrawn in
// place; elsewhere (a file, a pipe) plain lines at a calm pace: each whole
// second of the countdown, each tenth of the readout, the cooling every five
// seconds. Used on the host's thread only.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>

namespace ambrel::tools {

enum class ProgressStyle { Bar, Lines, None };

// Which way a ramp moves the sensor: toward a colder set point, or back up
// for the warm-up.
enum class CoolingDirection { Cooling, Warming };

class ProgressDisplay {
public:
  ProgressDisplay(std::ostream& out, ProgressStyle style) : out_(out), style_(style) {}
  ~ProgressDisplay() { EndBar(); }
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // `sent`: the set point a ramp is sending on its way to `target`. Cooling
  // reads "cooling: 12.0 C, set point 10.0 C (sending 11.0 C)", the warm-up
  // "warm-up: 12.0 C, warming to 20.0 C (set point now 13.0 C)".
  void Cooling(double temperature, double target, std::optional<double> sent = std::nullopt,
               CoolingDirection direction = CoolingDirection::Cooling);
  // Names the frame the next exposure and readout belong to ("set 2, frame
  // 3 of 10"); empty: none.
  void Frame(std::string label) { frame_ = std::move(label); }
  void Exposure(double secondsLeft, double totalSeconds);
  void Readout(int percent);
  // A line of its own, after the bar if one is showing.
  void Note(const std::string& text);
  // Ends the bar's line.
  void EndBar();

private:
  using Clock = std::chrono::steady_clock;

  void DrawBar(const std::string& label, double fraction, const std::string& detail);

  std::ostream& out_;
  ProgressStyle style_;
  std::size_t barLength_ = 0;  // characters of the bar line drawn last; 0: none
  std::string phase_;          // the phase of the last plain line
  long long lastStep_ = -1;    // the step of that line within its phase
  Clock::time_point lastCoolingLine_{};
  std::optional<double> coolingFrom_;  // the first temperature the bar showed
  std::string coolingPhase_;           // the phase that temperature belongs to
  std::string frame_;
};

}  // namespace ambrel::tools
