// The capture session's connection to the camera through the plug-in's
// exports: every command sent and written to the transcript, the
// identification, the driver and its setup parameter, the opening, the
// camera's description (the host kit's), and the close, sent again while a
// readout may still write a buffer. Host's thread only; it is the only
// caller of the plug-in meanwhile.
#pragma once

#include "hostkit/CameraDescription.h"
#include "hostkit/Exchange.h"
#include "hostkit/PluginHost.h"
#include "hostkit/Transcript.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::tools {

using hostkit::ReadoutMode;

// The camera as the session opened it: the driver and device, and the
// host kit's description of the sensor and of the first readout mode.
struct OpenedCamera {
  hostkit::DriverIdentity identity;
  std::u16string systemName;  // the device the driver found
  std::u16string hardwareRevision;
  std::u16string firmwareRevision;
  hostkit::CameraDescription description;  // pixel sizes checked present
  const ReadoutMode& Mode() const { return description.modes.front(); }
};

class CameraConnection {
public:
  // `trace` may be null: no transcript.
  CameraConnection(hostkit::PluginHost& plugin, hostkit::TranscriptWriter* trace) : plugin_(plugin), trace_(trace) {}

  // One command, written to the transcript; Expect throws CaptureFailure
  // with the failure report when it failed.
  hostkit::Exchange Send(std::vector<std::u16string> lines);
  hostkit::Exchange Expect(std::vector<std::u16string> lines);

  // The identification, then Connect(). Throws CaptureFailure.
  void Open(int ccd, bool highSpeed);
  // The driver, the opening and the description again (after a close).
  void Connect();
  // "CLOSE_Driver" if the camera library is loaded; sent again (up to 7
  // times: a readout of a minute) while `readoutMayRun` and no stop asks
  // for the end at once, each retry told in `notes`. Nothing when closed
  // or not loaded, else the last failed answer.
  std::optional<hostkit::Exchange> Close(const std::function<bool()>& readoutMayRun, std::vector<std::string>& notes);

  const OpenedCamera& Camera() const { return camera_; }
  hostkit::PluginHost& Plugin() { return plugin_; }
  hostkit::TranscriptWriter* Trace() { return trace_; }

private:
  void Identify();
  void FindDriver();
  void OpenDriver();
  void Describe();

  hostkit::PluginHost& plugin_;
  hostkit::TranscriptWriter* trace_;
  int ccd_ = 1;
  bool highSpeed_ = false;
  bool loaded_ = false;  // the camera library is loaded: "CLOSE_Driver" is due
  OpenedCamera camera_;
};

}  // namespace ambrel::tools
