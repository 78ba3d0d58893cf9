// The cooling of one capture session: the sensor's temperature, the set
// point the tool sent last, the cooling to the plan's set point through the
// host kit's ramp until the sensor stays within the tolerance, and the
// warm-up back to ambient at the end. On a time-out or a stop during the
// cooling the set point goes back to the temperature read at the opening.
// Host's thread only; it calls the plug-in through the session's `send`.
#pragma once

#include "hostkit/Exchange.h"
#include "tools/CapturePlan.h"
#include "tools/ProgressDisplay.h"
#include "tools/SessionStops.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::tools {

class SensorCooling {
public:
  // Sends one command and gives its exchange, whether it succeeded or not.
  using Send = std::function<hostkit::Exchange(std::vector<std::u16string>)>;

  SensorCooling(Send send, int ccd, CoolingPlan plan, ProgressDisplay& progress, SessionStops& stops)
      : send_(std::move(send)), ccd_(ccd), plan_(std::move(plan)), progress_(progress), stops_(stops) {}

  // "GetCCD_tempe"; throws CaptureFailure.
  double ReadTemperature();
  // The first reading, kept as ambient for the way back.
  void ReadAmbient() { ambient_ = ReadTemperature(); }
  // "SetCCD_tempe"; throws CaptureFailure.
  void SetPoint(double value);
  // The set point the tool sent last; nothing before any.
  std::optional<double> SetPointSent() const { return setPoint_; }
  // After the camera was reopened: the set point sent again, if one was.
  void Resend();

  // To the set point at the plan's rate until the sensor stays within the
  // tolerance. Throws CaptureFailure, SessionInterrupted.
  void Cool();
  // Back to ambient at the plan's warm-up rate; a note when the sensor did
  // not get there in time. Throws CaptureFailure, SessionInterrupted.
  std::optional<std::string> WarmUp();

private:
  hostkit::Exchange Expect(std::vector<std::u16string> lines);
  // Moves the set point toward `target` at `rate` C/min until the sensor
  // stays within the tolerance for `settle`; false on the time-out.
  bool Ramp(double target, double rate, std::chrono::milliseconds settle, std::chrono::milliseconds timeout,
            SessionPhase phase);

  Send send_;
  int ccd_;
  CoolingPlan plan_;
  ProgressDisplay& progress_;
  SessionStops& stops_;
  std::optional<double> ambient_;   // read at the opening, before any set point
  std::optional<double> setPoint_;  // the set point the tool sent last
};

}  // namespace ambrel::tools
