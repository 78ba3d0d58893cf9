// One frame as a host asks for it: a window in unbinned pixels from 1,
// counted from the first visible pixel (or, with `readoutOrigin`, from the
// first pixel of the readout area, prescan included, as "InitExposure"
// takes it), and the binning. validate() checks it against a readout mode
// the same way for every host program: valid, adjusted (the plug-in will
// read fewer columns or rows than the window holds: only whole binned
// pixels) or invalid, with the reason, and gives the window "InitExposure"
// takes and the binned frame's size. Plain data, any thread.
#pragma once

#include "hostkit/FrameWindow.h"

#include <optional>
#include <string>

namespace ambrel::hostkit {

enum class FrameVerdict { Valid, Adjusted, Invalid };

struct FrameCheck {
  FrameVerdict verdict = FrameVerdict::Invalid;
  std::string reason;  // empty when valid
  Window readout;      // on the readout area, from 1 (X1..Y2); for a frame that is not invalid
  int width = 0;       // the binned frame the readout delivers
  int height = 0;
};

struct FrameRequest {
  std::optional<Window> window;  // none: the whole visible area
  Binning binning;
  bool readoutOrigin = false;

  FrameCheck validate(const ReadoutGeometry& mode) const;
};

}  // namespace ambrel::hostkit
