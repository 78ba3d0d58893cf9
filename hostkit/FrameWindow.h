// Frame windows as a host chooses them and as "InitExposure" takes them:
// a window in unbinned pixels counted from 1, either from the first visible
// pixel (what a user asks for) or from the first pixel of the readout area,
// prescan included (what the protocol's X1..Y2 count from); the readout
// mode's geometry as "GetClockModes" describes it; and the frame a window
// gives at a binning. Pure functions, any thread.
#pragma once

#include <optional>

namespace ambrel::hostkit {

struct Exchange;

// A window in unbinned pixels counted from 1, corners included.
struct Window {
  int x1 = 1;
  int y1 = 1;
  int x2 = 1;
  int y2 = 1;
};

struct Binning {
  int x = 1;
  int y = 1;
};

// A readout mode's geometry: the visible area and the prescan and overscan
// around it, in unbinned pixels.
struct ReadoutGeometry {
  int width = 0;  // visible
  int height = 0;
  int prescanX = 0;
  int prescanY = 0;
  int overscanX = 0;
  int overscanY = 0;

  // The readout area: prescan, visible area and overscan.
  int ReadoutWidth() const { return prescanX + width + overscanX; }
  int ReadoutHeight() const { return prescanY + height + overscanY; }
  // The whole visible area, counted from the first visible pixel.
  Window VisibleArea() const { return Window{1, 1, width, height}; }
};

// The geometry of a "GetClockModes" answer (WidthPixels, HeightPixels,
// PixelsPrescanX/Y, PixelsOverscanX/Y); nothing when a line is missing or
// is no integer.
std::optional<ReadoutGeometry> ReadoutGeometryOf(const Exchange& clockModes);

// A window counted from the first visible pixel, moved onto the readout
// area (what X1..Y2 take), and back.
Window VisibleToReadout(const Window& visible, const ReadoutGeometry& geometry);
Window ReadoutToVisible(const Window& readout, const ReadoutGeometry& geometry);

// Whether the window lies within the visible area (or, for a window on the
// readout area, within the readout area), corners from 1.
bool FitsVisibleArea(const Window& visible, const ReadoutGeometry& geometry);
bool FitsReadoutArea(const Window& readout, const ReadoutGeometry& geometry);

// The frame's width and height for a window and binning, as the plug-in
// computes them: (X2 - X1 + 1) div bx by (Y2 - Y1 + 1) div by.
int FrameWidth(const Window& window, int binX);
int FrameHeight(const Window& window, int binY);

// The window's first column and row in binned pixels, 0-based, counted from
// the first pixel of the window's own origin (XORGSUBF, YORGSUBF).
int BinnedOriginX(const Window& window, int binX);
int BinnedOriginY(const Window& window, int binY);

}  // namespace ambrel::hostkit
