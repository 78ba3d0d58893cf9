// One whole capture as a host runs it through the plug-in's exports: the
// identification, the driver and its setup parameter, the opening, the
// camera's description and readout mode, an optional cooling to a set point,
// the exposure with its polling, the readout into the host's own buffer, and
// the close. Every step checks the plug-in's answer; a failure ends the
// capture with the plug-in's own text (after the driver is closed again).
// Runs on the host's thread; it is the only caller of the plug-in meanwhile.
#pragma once

#include "tools/FrameFacts.h"
#include "tools/Image.h"
#include "tools/PixelBuffer.h"
#include "hostkit/PluginHost.h"
#include "tools/ProgressDisplay.h"
#include "tools/Transcript.h"

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace ambrel::tools {

using hostkit::Exchange;
using hostkit::PluginHost;
using hostkit::DriverIdentity;

// A window on the readout area in unbinned pixels counted from 1, as the
// "X1", "Y1", "X2", "Y2" parameters take it.
struct Window {
  int x1 = 1;
  int y1 = 1;
  int x2 = 1;
  int y2 = 1;
};

struct CapturePlan {
  int ccd = 1;
  int32_t exposureMs = 1000;
  int binX = 1;
  int binY = 1;
  std::optional<Window> window;  // none: the visible area of the readout mode
  bool dark = false;
  bool highSpeed = false;
  std::optional<double> setPoint;  // cool to this first, degrees Celsius
  double tolerance = 1.0;          // degrees around the set point
  std::chrono::milliseconds coolingTimeout{600000};
  // How long past the exposure time the camera may take to finish, and how
  // long the readout may take.
  std::chrono::milliseconds timeout{60000};
  std::chrono::milliseconds pollInterval{50};
};

// The readout mode as "GetClockModes" describes it.
struct ReadoutMode {
  std::u16string name;
  int width = 0;
  int height = 0;
  int prescanX = 0;
  int prescanY = 0;
  int overscanX = 0;
  int overscanY = 0;
};

struct CameraDescription {
  DriverIdentity identity;
  std::u16string systemName;  // the device the driver found
  std::u16string hardwareRevision;
  std::u16string firmwareRevision;
  std::u16string model;
  double pixelSizeXNm = 0.0;
  double pixelSizeYNm = 0.0;
  ReadoutMode mode;
};

struct Capture {
  CameraDescription camera;
  Window window;
  Image image;
  FrameFacts facts;
  // The close failed after the frame had been read: the frame is good.
  std::optional<std::string> closeFailure;
};

// A step that failed; the message names the step and carries the plug-in's text.
class CaptureFailure : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class CaptureSession {
public:
  // `trace` may be null: no transcript.
  CaptureSession(PluginHost& plugin, ProgressDisplay& progress, TranscriptWriter* trace)
      : plugin_(plugin), progress_(progress), trace_(trace) {}

  // Throws CaptureFailure.
  Capture Take(const CapturePlan& plan);

private:
  Exchange Send(std::vector<std::u16string> lines);
  // Sends and throws CaptureFailure unless the answer is "SUCCES".
  Exchange Expect(std::vector<std::u16string> lines);
  std::u16string Ccd() const;

  void Identify(CameraDescription& camera);
  void FindDriver(CameraDescription& camera);
  void Open(const CapturePlan& plan, CameraDescription& camera);
  void Describe(CameraDescription& camera);
  double ReadTemperature();
  void Cool(const CapturePlan& plan);
  void Expose(const CapturePlan& plan, const Window& window);
  void WaitForExposure(const CapturePlan& plan);
  // The host's buffer goes to `owner`, which the caller keeps past the close.
  void ReadOut(const CapturePlan& plan, Capture& capture, std::unique_ptr<PixelBuffer>& owner);
  // "CLOSE_Driver": nothing, or the failure text.
  std::optional<std::string> Close();

  PluginHost& plugin_;
  ProgressDisplay& progress_;
  TranscriptWriter* trace_;
  int ccd_ = 1;
};

// The frame's width and height for a window and binning, as the plug-in
// computes them: (X2 - X1 + 1) div bx by (Y2 - Y1 + 1) div by.
int FrameWidth(const Window& window, int binX);
int FrameHeight(const Window& window, int binY);

}  // namespace ambrel::tools
