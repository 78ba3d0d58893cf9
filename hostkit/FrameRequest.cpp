/*
 * Checks a requested window and binning against a readout mode's geometry and works out the frame
 * the readout will give. The tests run from binning through corners to area, and the first that
 * fails returns through Invalid with its reason. Only a window that passes them is moved to
 * readout coordinates and measured; a remainder in either direction then makes the verdict
 * Adjusted instead of Valid.
 */
#include "hostkit/FrameRequest.h"

namespace ambrel::hostkit {

namespace {

std::string Corners(const Window& window) {
  return std::to_string(window.x1) + "," + std::to_string(window.y1) + "," + std::to_string(window.x2) + "," +
         std::to_string(window.y2);
}

FrameCheck Invalid(std::string reason) {
  FrameCheck check;
  check.reason = std::move(reason);
  return check;
}

}  // namespace

FrameCheck FrameRequest::validate(const ReadoutGeometry& mode) const {
  const std::string binned = std::to_string(binning.x) + "x" + std::to_string(binning.y);
  if (binning.x < 1 || binning.y < 1) return Invalid("binning " + binned + " is below 1");
  const int areaWidth = readoutOrigin ? mode.ReadoutWidth() : mode.width;
  const int areaHeight = readoutOrigin ? mode.ReadoutHeight() : mode.height;
  const std::string area = readoutOrigin ? "readout area" : "visible area";
  const Window asked = window.value_or(mode.VisibleArea());
  if (asked.x1 < 1 || asked.y1 < 1 || asked.x2 < asked.x1 || asked.y2 < asked.y1)
    return Invalid(Corners(asked) + " is no window: corners from 1, the second below and right of the first");
  if (asked.x2 > areaWidth || asked.y2 > areaHeight)
    return Invalid(Corners(asked) + " reaches beyond the " + area + " of " + std::to_string(areaWidth) + " x " +
                   std::to_string(areaHeight) + " pixels");
  FrameCheck check;
  check.readout = readoutOrigin ? asked : VisibleToReadout(asked, mode);
  check.width = FrameWidth(check.readout, binning.x);
  check.height = FrameHeight(check.readout, binning.y);
  // A window smaller than one binned pixel ends here: 3 columns at binning 4 give 3 div 4 = 0.
  if (check.width <= 0 || check.height <= 0) return Invalid("the window with binning " + binned + " holds no pixel");
  // Columns 1 to 1001 at binning 2 leave 1001 % 2 = 1: the frame is 500 wide and the last column
  // is dropped. The binning test above keeps the divisor from being zero.
  const int columnsLeft = (asked.x2 - asked.x1 + 1) % binning.x;
  const int rowsLeft = (asked.y2 - asked.y1 + 1) % binning.y;
  if (columnsLeft == 0 && rowsLeft == 0) {
    check.verdict = FrameVerdict::Valid;
    return check;
  }
  check.verdict = FrameVerdict::Adjusted;
  check.reason = "at binning " + binned + " the last " + std::to_string(columnsLeft) + " column(s) and " +
                 std::to_string(rowsLeft) + " row(s) of " + Corners(asked) + " are not read: " +
                 std::to_string(check.width) + " x " + std::to_string(check.height) + " binned pixels";
  return check;
}

}  // namespace ambrel::hostkit
