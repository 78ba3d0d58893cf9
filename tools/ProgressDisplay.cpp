/*
 * Turns progress readings into text on a stream, either as one line overwritten in place or as
 * separate lines that are dropped when they would repeat themselves. The bar path goes through
 * DrawBar, which records the length of what it drew; the next draw uses that to cover leftovers,
 * and EndBar to tell whether a line is open. The plain path shares phase_ between cooling,
 * exposure and readout, so the first line after a change of phase gets through.
 */
#include "tools/ProgressDisplay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ambrel::tools {

namespace {

constexpr int kBarWidth = 30;

std::string Fixed(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

void ProgressDisplay::DrawBar(const std::string& label, double fraction, const std::string& detail) {
  // Clamping first keeps both repeat counts between 0 and 30; a negative count would become a huge
  // size_t. A fraction of 0.5 gives 15 of each character.
  const int filled = static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * kBarWidth));
  std::string line = label + " [" + std::string(static_cast<std::size_t>(filled), '#') +
                     std::string(static_cast<std::size_t>(kBarWidth - filled), '-') + "] " + detail;
  const std::size_t length = line.size();
  // A carriage return erases nothing, so a shorter line is padded over the old tail: 50 characters
  // after 60 get 10 blanks.
  if (length < barLength_) line.append(barLength_ - length, ' ');
  out_ << '\r' << line << std::flush;
  barLength_ = length;
}

void ProgressDisplay::EndBar() {
  if (barLength_ == 0) return;
  out_ << '\n' << std::flush;
  barLength_ = 0;
}

void ProgressDisplay::Note(const std::string& text) {
  if (style_ == ProgressStyle::None) return;
  EndBar();
  out_ << text << '\n' << std::flush;
}

void ProgressDisplay::Cooling(double temperature, double target, std::optional<double> sent,
                              CoolingDirection direction) {
  const bool warming = direction == CoolingDirection::Warming;
  std::string detail = Fixed(temperature, 1) + (warming ? " C, warming to " : " C, set point ") + Fixed(target, 1) + " C";
  if (sent && *sent != target) detail += (warming ? " (set point now " : " (sending ") + Fixed(*sent, 1) + " C)";
  const std::string phase = warming ? "warm-up" : "cooling";
  if (style_ == ProgressStyle::Bar) {
    // The share of the way from the first reading of this phase to the target.
    if (!coolingFrom_ || coolingPhase_ != phase) coolingFrom_ = temperature;
    coolingPhase_ = phase;
    // Both differences change sign together, so one formula serves both directions: 20 to -10, now
    // at 5, gives 15 / 30 = 0.5. Starting exactly on the target would divide by zero and counts as
    // done.
    const double way = *coolingFrom_ - target;
    DrawBar(warming ? "Warm-up " : "Cooling ", way == 0.0 ? 1.0 : (*coolingFrom_ - temperature) / way, detail);
    return;
  }
  if (style_ != ProgressStyle::Lines) return;
  const Clock::time_point now = Clock::now();
  if (phase_ == phase && now - lastCoolingLine_ < std::chrono::seconds(5)) return;
  phase_ = phase;
  lastCoolingLine_ = now;
  out_ << phase << ": " << detail << '\n' << std::flush;
}

void ProgressDisplay::Exposure(double secondsLeft, double totalSeconds) {
  secondsLeft = std::max(0.0, secondsLeft);
  if (style_ == ProgressStyle::Bar) {
    const double done = totalSeconds > 0 ? 1.0 - secondsLeft / totalSeconds : 1.0;
    DrawBar(frame_.empty() ? "Exposure" : frame_ + ": exposure", done, Fixed(secondsLeft, 1) + " s left");
    return;
  }
  if (style_ != ProgressStyle::Lines) return;
  // Rounding up puts 9.2 and 9.9 in the same step 10, so only the first of them is printed.
  const auto step = static_cast<long long>(std::ceil(secondsLeft));
  if (phase_ == "exposure" && step == lastStep_) return;
  phase_ = "exposure";
  lastStep_ = step;
  out_ << "exposure: " << Fixed(secondsLeft, 1) << " s left of " << Fixed(totalSeconds, 1) << " s"
       << (frame_.empty() ? "" : " (" + frame_ + ")") << '\n' << std::flush;
}

void ProgressDisplay::Readout(int percent) {
  percent = std::clamp(percent, 0, 100);
  if (style_ == ProgressStyle::Bar) {
    DrawBar(frame_.empty() ? "Readout " : frame_ + ": readout ", percent / 100.0, std::to_string(percent) + " %");
    return;
  }
  if (style_ != ProgressStyle::Lines) return;
  // 40 to 49 share step 4, while 100 has step 10 to itself.
  const long long step = percent / 10;
  if (phase_ == "readout" && step == lastStep_) return;
  phase_ = "readout";
  lastStep_ = step;
  out_ << "readout: " << percent << " %" << (frame_.empty() ? "" : " (" + frame_ + ")") << '\n' << std::flush;
}

}  // namespace ambrel::tools
