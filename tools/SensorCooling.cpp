/*
 * Drives the sensor's temperature by sending set points through a caller-supplied function and
 * reading the temperature back. Cooling and warm-up share one polling loop, Ramp, and differ in
 * target, rate, settling time and in what a time-out means: Cool throws, WarmUp returns a note.
 * ReadAmbient has to run before Cool for the set point to be put back after a time-out or a stop,
 * and WarmUp falls back on the same reading.
 */
#include "tools/SensorCooling.h"

#include "hostkit/Commands.h"
#include "hostkit/CoolingRamp.h"
#include "hostkit/StopSignal.h"
#include "tools/CaptureFailure.h"
#include "tools/Text.h"

#include <cmath>
#include <cstdio>
#include <thread>

namespace ambrel::tools {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kCoolingPollInterval{500};

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

std::string Shown(double value) { return Format("%g", value); }

std::string Degrees(double value) { return Format("%.2f C", value); }

}  // namespace

// Turns an unsuccessful answer into a CaptureFailure, so callers go on only with a command that
// succeeded.
hostkit::Exchange SensorCooling::Expect(std::vector<std::u16string> lines) {
  hostkit::Exchange exchange = send_(std::move(lines));
  if (!exchange.Succeeded()) throw CaptureFailure(exchange.FailureReport());
  return exchange;
}

double SensorCooling::ReadTemperature() {
  const hostkit::Exchange reading = Expect(hostkit::TemperatureCommand(ccd_));
  const std::optional<double> value = reading.Real(u"Temperature");
  if (!value) throw CaptureFailure("GetCCD_tempe: the answer has no number Temperature line");
  return *value;
}

void SensorCooling::SetPoint(double value) {
  Expect(hostkit::SetPointCommand(ccd_, value));
  // Stored only after the command succeeded, so Resend and Ramp never take a refused value for the
  // one in force.
  setPoint_ = value;
}

void SensorCooling::Resend() {
  if (setPoint_) SetPoint(*setPoint_);
}

bool SensorCooling::Ramp(double target, double rate, std::chrono::milliseconds settle,
                         std::chrono::milliseconds timeout, SessionPhase phase) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + timeout;
  hostkit::CoolingRamp ramp(ReadTemperature(), target, rate, start);
  bool within = false;  // the sensor is within the tolerance since `since`
  Clock::time_point since{};
  while (true) {
    // Polled at the top of each round, before a new set point goes out.
    if (stops_.Level(phase) > 0) {
      progress_.EndBar();
      throw SessionInterrupted(std::string("during the ") + PhaseName(phase));
    }
    const Clock::time_point now = Clock::now();
    // A value equal to the last one sent is not sent again, so the camera is not given the same
    // command every half second.
    if (const std::optional<double> next = ramp.Step(now); next && (!setPoint_ || *setPoint_ != *next)) SetPoint(*next);
    const double temperature = ReadTemperature();
    progress_.Cooling(temperature, target, ramp.Current(),
                      phase == SessionPhase::WarmUp ? CoolingDirection::Warming : CoolingDirection::Cooling);
    // Nearness counts only once the ramp has arrived, and any reading outside the tolerance
    // restarts the settling time. With 60 s to settle, in at 100 s, out at 130 s and in again at
    // 140 s ends at 200 s.
    if (ramp.Arrived() && std::fabs(temperature - target) <= plan_.tolerance) {
      if (!within) since = now;
      within = true;
      if (now - since >= settle) break;
    } else {
      within = false;
    }
    // Checked after the settling test, so a sensor that settles in the last round still succeeds.
    if (now >= deadline) {
      progress_.EndBar();
      return false;
    }
    std::this_thread::sleep_for(kCoolingPollInterval);
  }
  progress_.EndBar();
  return true;
}

void SensorCooling::Cool() {
  // The plan must hold a set point here; the optional is not tested.
  const double target = *plan_.setPoint;
  bool reached = false;
  try {
    reached = Ramp(target, plan_.rate, plan_.settle, plan_.timeout, SessionPhase::Cooling);
  } catch (const SessionInterrupted&) {
    // The camera is not left cooling hard toward a set point nobody wants.
    if (hostkit::StopCount() < 2 && ambient_) send_(hostkit::SetPointCommand(ccd_, *ambient_));
    throw;
  }
  if (reached) return;
  // Read before the set point goes back, so the message gives the temperature at the time-out.
  const double temperature = ReadTemperature();
  std::string restored;
  if (ambient_) {
    SetPoint(*ambient_);
    restored = "; the set point is back at " + Degrees(*ambient_);
  }
  throw CaptureFailure("cooling: the sensor is at " + Degrees(temperature) + " after " + Shown(Seconds(plan_.timeout)) +
                       " s, not within " + Degrees(plan_.tolerance) + " of " + Degrees(target) + restored);
}

std::optional<std::string> SensorCooling::WarmUp() {
  // The plan's own value comes first, then the ambient reading, then 20 C.
  const double target = plan_.warmTo.value_or(ambient_.value_or(20.0));
  if (Ramp(target, plan_.warmRate, std::chrono::milliseconds(0), plan_.warmTimeout, SessionPhase::WarmUp))
    return std::nullopt;
  return "warm-up: the sensor is not within " + Degrees(plan_.tolerance) + " of " + Degrees(target) + " after " +
         Shown(Seconds(plan_.warmTimeout)) + " s; the set point stays there";
}

}  // namespace ambrel::tools
