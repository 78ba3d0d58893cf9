// The frame an Alpaca client asks for: binned pixels counted from 0 from the
// first visible pixel (StartX, StartY, NumX, NumY at BinX, BinY), checked
// against the visible area in the interface's own terms and then by the
// host kit's FrameRequest::validate(), which also moves it onto the readout
// area that "InitExposure" counts from. Pure functions and plain data, any thread.
#pragma once

#include "hostkit/FrameRequest.h"
#include "hostkit/FrameWindow.h"

#include <optional>
#include <string>

namespace ambrel::alpaca {

struct BinnedFrame {
  int startX = 0;
  int startY = 0;
  int numX = 0;
  int numY = 0;
  int binX = 1;
  int binY = 1;
};

// The frame as the host kit's request: its visible-area window, whole
// binned pixels, and the binning.
hostkit::FrameRequest FrameRequestOf(const BinnedFrame& frame);

// Why a frame does not fit the visible area, or nothing when it does: a
// binning below 1, a start below 0, a size below 1, or a frame that reaches
// past the visible area's last whole binned pixel.
std::optional<std::string> FrameProblem(const hostkit::ReadoutGeometry& geometry, const BinnedFrame& frame);

// The window on the readout area, unbinned, from 1 (X1..Y2), of a frame
// that fits; the plug-in reads (X2 - X1 + 1) div BinX columns: exactly NumX.
hostkit::Window ReadoutWindow(const hostkit::ReadoutGeometry& geometry, const BinnedFrame& frame);

}  // namespace ambrel::alpaca
