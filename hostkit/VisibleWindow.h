// The frame a client asks for, in binned pixels counted from 0 from the first
// pixel of the visible area (a start and a size per axis), and the window the
// protocol's "InitExposure" takes: unbinned pixels counted from 1 from the
// first pixel of the readout area (prescan included), "X1".."Y2". Pure
// functions and plain data, any thread.
#pragma once

#include <optional>
#include <string>

namespace ambrel::hostkit {

// A readout mode's visible area and what lies before it, from
// "GetClockModes": WidthPixels, HeightPixels, PixelsPrescanX, PixelsPrescanY.
struct VisibleArea {
  int width = 0;
  int height = 0;
  int prescanX = 0;
  int prescanY = 0;
};

// A frame in binned pixels from the visible area's origin.
struct BinnedFrame {
  int startX = 0;
  int startY = 0;
  int numX = 0;
  int numY = 0;
  int binX = 1;
  int binY = 1;
};

// "X1", "Y1", "X2", "Y2" of "InitExposure".
struct ProtocolWindow {
  int x1 = 0;
  int y1 = 0;
  int x2 = 0;
  int y2 = 0;
};

// Why a frame does not fit the visible area, or nothing when it does: a
// binning below 1, a start below 0, a size below 1, or a frame that reaches
// past the visible area's last whole binned pixel.
std::optional<std::string> FrameProblem(const VisibleArea& area, const BinnedFrame& frame);

// The protocol's window for a frame that fits (FrameProblem says nothing).
// The plug-in reads (X2 - X1 + 1) div BinningX columns: exactly numX here.
ProtocolWindow ToProtocolWindow(const VisibleArea& area, const BinnedFrame& frame);

// The binned frame of a protocol window read with the binning given: the
// way back, for windows that start on the visible area.
BinnedFrame FromProtocolWindow(const VisibleArea& area, const ProtocolWindow& window, int binX,
                               int binY);

}  // namespace ambrel::hostkit
