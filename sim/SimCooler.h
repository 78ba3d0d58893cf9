// The camera's cooler: a temperature that moves toward the set point at a
// fixed rate on the real clock and stops there. Guarded by the Simulator's
// lock; the caller passes the current time.
#pragma once

#include <chrono>

namespace ambrel::sim {

class Cooler {
public:
  using Clock = std::chrono::steady_clock;

  // Starts over at `temperature`, with that as the set point.
  void Restart(double temperature, double degreesPerSecond, Clock::time_point now);
  void SetTarget(double setPoint, Clock::time_point now);
  double Temperature(Clock::time_point now);
  double Target() const { return setPoint_; }

private:
  void Advance(Clock::time_point now);

  double temperature_ = 0.0;
  double setPoint_ = 0.0;
  double rate_ = 0.0;
  Clock::time_point updated_{};
};

}  // namespace ambrel::sim
