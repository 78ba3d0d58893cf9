// A session as a host runs it through the plug-in's exports: the
// connection (tools/CameraConnection: identification, driver, opening,
// description, close), an optional cooling (tools/SensorCooling), one frame
// after another (tools/FrameCapture: the exposure and the readout into the
// host's own buffer), each frame's window checked by the host kit's
// FrameRequest and its facts for the header, an optional warm-up, and the
// close. Every step checks the plug-in's answer. The stop events (hostkit/StopSignal.h)
// are looked at between calls: a first Ctrl-C aborts a running exposure or
// waits for a running readout and ends the session in order; a second one,
// or a close (console window, log-off, shutdown; SIGTERM, SIGHUP), ends it
// at once: a running exposure aborted, the driver closed.
// Runs on the host's thread; it is the only caller of the plug-in meanwhile.
#pragma once

#include "tools/CameraConnection.h"
#include "tools/CaptureFailure.h"
#include "tools/CapturePlan.h"
#include "tools/FrameCapture.h"
#include "hostkit/CameraDescription.h"
#include "hostkit/Commands.h"
#include "hostkit/PluginHost.h"
#include "tools/ProgressDisplay.h"
#include "tools/SensorCooling.h"
#include "tools/SessionStops.h"
#include "hostkit/Transcript.h"

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace ambrel::tools {

// The transcript is the host kit's.
using hostkit::JoinCommandLine;
using hostkit::LineTime;
using hostkit::SplitCommandLine;
using hostkit::TranscriptWriter;

using hostkit::Exchange;
using hostkit::PluginHost;
using hostkit::DriverIdentity;

class CaptureSession {
public:
  // `trace` may be null: no transcript.
  CaptureSession(PluginHost& plugin, ProgressDisplay& progress, TranscriptWriter* trace)
      : connection_(plugin, trace), progress_(progress), stops_(notes), frames_(connection_, progress_, stops_) {}
  // Sends "CLOSE_Driver" if the session is still open.
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  // Test hook: at the first poll of each phase named here ("cooling",
  // "exposure", "readout", "delay", "warm-up"), in order, the session asks
  // the system for a Ctrl-C; `notes` is told how it arrived. "close:PHASE"
  // hands a console close to the handler's entry instead.
  void GenerateInterruptsAt(std::vector<std::string> phases);

  // Up to the readout mode; checks the window against it. Throws
  // CaptureFailure.
  void Open(const CapturePlan& plan);
  const OpenedCamera& Camera() const { return connection_.Camera(); }
  const Window& FrameWindow() const { return window_; }

  // To the set point at the plan's rate until the sensor stays within the
  // tolerance; on a time-out or Ctrl-C the set point goes back to the
  // temperature read before. Throws CaptureFailure, SessionInterrupted.
  void Cool();
  // One frame. A readout that fails gives a frame with its failure; throws
  // CaptureFailure when the session cannot go on, SessionInterrupted.
  Frame TakeFrame();
  // The pause between frames; throws SessionInterrupted.
  void Pause(std::chrono::milliseconds delay);
  // Back to ambient at the plan's warm-up rate; a note when the sensor did
  // not get there in time. Throws CaptureFailure, SessionInterrupted.
  std::optional<std::string> WarmUp();
  // "CLOSE_Driver": nothing, or the failure text. Once. While a readout
  // may still write a buffer of the session, a failed close is sent again
  // (the plug-in waits for the readout each time) unless Ctrl-C was pressed
  // twice; a buffer is freed only after a close that succeeded, else it
  // stays allocated until the program ends.
  std::optional<std::string> Close();
  // Before a cooling wait, tries a binning beyond 1 on the camera (its
  // description does not give its largest): an "InitExposure" with the
  // shutter closed, aborted at once.
  // Throws CaptureFailure with the camera's refusal.
  void TryFrameSettings();
  // Another set of frames in the same session: type, exposure, binning,
  // window and observation from `plan`; the window is checked again.
  void UseSet(const CapturePlan& plan);

  // Messages for the user that are no failure (the test hook's path).
  std::vector<std::string> notes;

private:
  Exchange Send(std::vector<std::u16string> lines);
  Exchange Expect(std::vector<std::u16string> lines);
  std::u16string Ccd() const;

  void ChooseWindow();
  double ReadTemperature();
  // "InitExposure" of the plan's CCD, binning and window.
  hostkit::ExposureRequest ExposureOf(int64_t milliseconds, bool shutterOpen) const;
  FrameTiming Timing() const { return FrameTiming{plan_.timeout, plan_.pollInterval}; }
  void Expose();
  // Expose(); with plan_.keepGoing, once more and then after reopening the
  // camera; throws ExposureNotStarted.
  void StartExposure();
  void Reopen();
  // The facts of the set and the camera for the header.
  void Describe(FrameFacts& facts) const;

  CameraConnection connection_;
  ProgressDisplay& progress_;
  CapturePlan plan_;
  Window window_;
  SessionStops stops_;
  std::optional<SensorCooling> cooling_;  // from the opening
  FrameCapture frames_;  // holds the buffers until the close lets go of them
  std::set<std::string> adjustmentsNoted_;  // the frame adjustments told the user
};

}  // namespace ambrel::tools
