// One frame of a capture session through the plug-in's exports: its
// "InitExposure", the wait for the exposure, and its readout into a buffer
// of the host's own, each wait one tools/StatusPoll loop; the rows the
// readout wrote are counted and the frame's failure, time stamp and pixels
// are set. It keeps every buffer a readout may still write until the
// session's close lets go of them. Host's thread only; it calls the plug-in
// through the session's connection, the only caller meanwhile.
#pragma once

#include "hostkit/Commands.h"
#include "hostkit/Exchange.h"
#include "hostkit/FrameWindow.h"
#include "hostkit/ReadoutBuffer.h"
#include "tools/CameraConnection.h"
#include "tools/CapturePlan.h"
#include "tools/FrameFacts.h"
#include "tools/Image.h"
#include "tools/PixelBuffer.h"
#include "tools/ProgressDisplay.h"
#include "tools/SessionStops.h"
#include "tools/StatusPoll.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::tools {

struct Frame {
  Window window;  // as sent: on the readout area, from 1
  Image image;
  FrameFacts facts;  // facts.failure is empty for a good frame
  bool Good() const { return facts.failure.empty(); }
};

// How long each wait of a frame may last, and how often it polls.
struct FrameTiming {
  // Past the exposure time for the exposure; in all for the readout.
  std::chrono::milliseconds timeout;
  std::chrono::milliseconds pollInterval;
};

class FrameCapture {
public:
  FrameCapture(CameraConnection& connection, ProgressDisplay& progress, SessionStops& stops)
      : connection_(connection), progress_(progress), stops_(stops) {}
  FrameCapture(const FrameCapture&) = delete;
  FrameCapture& operator=(const FrameCapture&) = delete;

  // "InitExposure" of `request`, kept for the wait and the readout. Throws
  // CaptureFailure with the failure report.
  void Expose(const hostkit::ExposureRequest& request);
  // Polls until "EXPOSURE_COMPLETED"; aborts the exposure on a stop or a
  // time-out. Throws CaptureFailure, SessionInterrupted.
  void WaitForExposure(const FrameTiming& timing);
  // The readout of `frame.window` at the exposure's binning into a new
  // buffer; a readout that fails sets `frame.facts.failure`. After a first
  // Ctrl-C the readout is waited for and the frame is complete all the
  // same. Throws SessionInterrupted on a second one or a close.
  void ReadOut(Frame& frame, const FrameTiming& timing);

  // A buffer may still be written by a readout that never ended.
  bool ReadoutMayRun() const;
  // The plug-in has let go of every buffer (the driver closed).
  void ReleaseBuffers();
  // The driver did not close: the buffers a readout may still write stay
  // allocated until the program ends.
  void KeepBuffersToTheEnd();

private:
  // The progress bar ended, the loop's end written, "AbortExposure" sent.
  void AbortExposure(StatusPoll& poll);
  // A buffer of `pixels` in the fill pattern, kept in buffers_.
  PixelBuffer& NewBuffer(std::size_t pixels);
  // The readout's loop; the failure text, empty when it completed.
  std::string PollReadout(const FrameTiming& timing, int& lastPercent);
  // The buffer's rows into `frame`, the rows never received as 0; a short
  // readout's failure.
  void Collect(Frame& frame, const PixelBuffer& buffer, std::size_t pixels, int lastPercent);

  CameraConnection& connection_;
  ProgressDisplay& progress_;
  SessionStops& stops_;
  hostkit::ExposureRequest request_;  // the last "InitExposure" sent
  // The plug-in's readout threads write these until the readout completes
  // or "CLOSE_Driver" has waited for it: they outlive both.
  std::vector<std::unique_ptr<PixelBuffer>> buffers_;
  bool readoutEnded_ = true;  // the last readout read "READOUT_COMPLETED" or never started
};

// The frame's width and height for a window and binning (the host kit's).
using hostkit::FrameHeight;
using hostkit::FrameWidth;

// Rows of `image` the readout wrote (hostkit::RowsWritten).
int RowsDelivered(const Image& image);

}  // namespace ambrel::tools
