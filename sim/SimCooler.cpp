/*
 * Works out the temperature only when asked: a reading or a new target first moves the stored
 * value on by the time since the last update.
 */
#include "sim/SimCooler.h"

#include <cmath>

namespace ambrel::sim {

void Cooler::Restart(double temperature, double degreesPerSecond, Clock::time_point now) {
  temperature_ = temperature;
  setPoint_ = temperature;
  rate_ = degreesPerSecond;
  updated_ = now;
}

void Cooler::SetTarget(double setPoint, Clock::time_point now) {
  // The time up to now must count toward the old set point before the new one replaces it.
  Advance(now);
  setPoint_ = setPoint;
}

double Cooler::Temperature(Clock::time_point now) {
  Advance(now);
  return temperature_;
}

void Cooler::Advance(Clock::time_point now) {
  if (now <= updated_) return;
  const double seconds = std::chrono::duration<double>(now - updated_).count();
  updated_ = now;
  const double step = std::fabs(rate_) * seconds;
  const double gap = setPoint_ - temperature_;
  // Prevents overshoot: a step of 6 with a gap of 4 lands on the set point.
  if (std::fabs(gap) <= step) {
    temperature_ = setPoint_;
  } else {
    temperature_ += gap > 0 ? step : -step;
  }
}

}  // namespace ambrel::sim
