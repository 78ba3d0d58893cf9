/*
 * Reads a readout mode's geometry out of an answer and does the window arithmetic on it. The two
 * coordinate systems differ by the prescan alone, so a conversion shifts both corners alike and
 * keeps the window's size; overscan matters just for the limit in FitsReadoutArea. Frame sizes and
 * origins are integer divisions and need a nonzero binning.
 */
#include "hostkit/FrameWindow.h"

#include "hostkit/Exchange.h"

namespace ambrel::hostkit {

std::optional<ReadoutGeometry> ReadoutGeometryOf(const Exchange& clockModes) {
  ReadoutGeometry geometry;
  // Pairs each key with the member it fills; a further field needs one more row.
  const struct {
    const char16_t* key;
    int ReadoutGeometry::*field;
  } lines[] = {{u"WidthPixels", &ReadoutGeometry::width},       {u"HeightPixels", &ReadoutGeometry::height},
               {u"PixelsPrescanX", &ReadoutGeometry::prescanX}, {u"PixelsPrescanY", &ReadoutGeometry::prescanY},
               {u"PixelsOverscanX", &ReadoutGeometry::overscanX},
               {u"PixelsOverscanY", &ReadoutGeometry::overscanY}};
  for (const auto& line : lines) {
    const std::optional<int64_t> value = clockModes.Integer(line.key);
    if (!value) return std::nullopt;
    geometry.*line.field = static_cast<int>(*value);
  }
  return geometry;
}

Window VisibleToReadout(const Window& visible, const ReadoutGeometry& geometry) {
  // With prescanX 50, visible columns 1..100 become readout columns 51..150.
  const int dx = geometry.prescanX, dy = geometry.prescanY;
  return Window{visible.x1 + dx, visible.y1 + dy, visible.x2 + dx, visible.y2 + dy};
}

Window ReadoutToVisible(const Window& readout, const ReadoutGeometry& geometry) {
  const int dx = geometry.prescanX, dy = geometry.prescanY;
  return Window{readout.x1 - dx, readout.y1 - dy, readout.x2 - dx, readout.y2 - dy};
}

bool FitsVisibleArea(const Window& visible, const ReadoutGeometry& geometry) {
  return visible.x1 >= 1 && visible.y1 >= 1 && visible.x2 <= geometry.width && visible.y2 <= geometry.height;
}

bool FitsReadoutArea(const Window& readout, const ReadoutGeometry& geometry) {
  return readout.x1 >= 1 && readout.y1 >= 1 && readout.x2 <= geometry.ReadoutWidth() &&
         readout.y2 <= geometry.ReadoutHeight();
}

// Both corners belong to the window, hence the + 1. Columns 1..1001 at binning 2 give 500; the odd
// last column is dropped.
int FrameWidth(const Window& window, int binX) { return (window.x2 - window.x1 + 1) / binX; }
int FrameHeight(const Window& window, int binY) { return (window.y2 - window.y1 + 1) / binY; }

// The - 1 makes the corner 0-based: x1 = 51 at binning 2 gives 50 / 2 = 25.
int BinnedOriginX(const Window& window, int binX) { return (window.x1 - 1) / binX; }
int BinnedOriginY(const Window& window, int binY) { return (window.y1 - 1) / binY; }

}  // namespace ambrel::hostkit
