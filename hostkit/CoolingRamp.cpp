#include "hostkit/CoolingRamp.h"

#include <algorithm>
#include <cmath>

namespace ambrel::hostkit {

namespace {

// The smallest move of the set point worth a command.
constexpr double kStep = 0.1;

}  // namespace

CoolingRamp::CoolingRamp(double from, double target, double ratePerMinute, Clock::time_point start)
    : from_(from), target_(target), rate_(ratePerMinute), first_(ratePerMinute > 0.0 ? from : target), start_(start) {}

std::optional<double> CoolingRamp::Step(Clock::time_point now) {
  if (!sent_) {
    sent_ = first_;
    return sent_;
  }
  if (Arrived()) return std::nullopt;
  const double way = rate_ / 60.0 * std::chrono::duration<double>(now - start_).count();
  const double next = target_ < from_ ? std::max(target_, from_ - way) : std::min(target_, from_ + way);
  // A move of a whole step counts as one however the arithmetic rounds it.
  if (std::fabs(next - *sent_) < kStep - 1e-9 && next != target_) return std::nullopt;
  sent_ = next;
  return sent_;
}

}  // namespace ambrel::hostkit
