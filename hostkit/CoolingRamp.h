// A cooler's set point moved toward its target at a rate, as every host
// program moves it, so that the sensor never takes a sudden step of tens of
// degrees (cooling or warming alike): from the temperature at the start,
// the set point goes `rate` degrees per minute toward the target, never past
// it, and a new one is due when it moved 0.1 C or reached the target. Plain
// data; the thread that owns it.
#pragma once

#include <chrono>
#include <optional>

namespace ambrel::hostkit {

class CoolingRamp {
public:
  using Clock = std::chrono::steady_clock;

  // `from`: the sensor's temperature at `start`; `ratePerMinute` of 0 or
  // less: the target at once.
  CoolingRamp(double from, double target, double ratePerMinute, Clock::time_point start);

  // The set point to send at `now`, or nothing while the last one given
  // still holds. The first call gives the ramp's first set point.
  std::optional<double> Step(Clock::time_point now);

  double Target() const { return target_; }
  // The set point given last; the first one before any step.
  double Current() const { return sent_.value_or(first_); }
  // The last set point given is the target.
  bool Arrived() const { return sent_ && *sent_ == target_; }
  // Toward a warmer target than the start.
  bool Warming() const { return target_ > from_; }

private:
  double from_;
  double target_;
  double rate_;
  double first_;
  Clock::time_point start_;
  std::optional<double> sent_;
};

}  // namespace ambrel::hostkit
