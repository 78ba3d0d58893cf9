/*
 * Checks a client's frame and converts it from binned pixels counted from 0 to unbinned windows
 * counted from 1. The conversion itself tests nothing, so FrameProblem must have found no problem
 * before a window is used.
 */
#include "alpaca/BinnedFrame.h"

namespace ambrel::alpaca {

namespace {

std::optional<std::string> AxisProblem(const char* axis, int visible, int start, int num, int bin) {
  const std::string name(axis);
  // This has to come first, because the division below needs a bin of at least 1.
  if (bin < 1) return "Bin" + name + " " + std::to_string(bin) + " is below 1";
  if (start < 0) return "Start" + name + " " + std::to_string(start) + " is below 0";
  if (num < 1) return "Num" + name + " " + std::to_string(num) + " is below 1";
  // A partial binned pixel at the edge is dropped: 1001 visible pixels at bin 2 give 500.
  const int binned = visible / bin;
  // Summed in 64 bits, since two large int values from a client could overflow.
  const long long end = static_cast<long long>(start) + num;
  if (end > binned)
    return "Start" + name + " + Num" + name + " = " + std::to_string(end) + " reaches past the " +
           std::to_string(binned) + " binned pixels of the visible area at Bin" + name + " " + std::to_string(bin);
  return std::nullopt;
}

}  // namespace

hostkit::FrameRequest FrameRequestOf(const BinnedFrame& frame) {
  hostkit::Window visible;
  // Both ends are inclusive: start 10, num 100 and bin 2 give x1 = 21 and x2 = 21 + 200 - 1 = 220,
  // which is 200 pixels. A frame that passed AxisProblem keeps these products within the visible
  // size.
  visible.x1 = frame.startX * frame.binX + 1;
  visible.x2 = visible.x1 + frame.numX * frame.binX - 1;
  visible.y1 = frame.startY * frame.binY + 1;
  visible.y2 = visible.y1 + frame.numY * frame.binY - 1;
  return hostkit::FrameRequest{visible, hostkit::Binning{frame.binX, frame.binY}, false};
}

std::optional<std::string> FrameProblem(const hostkit::ReadoutGeometry& geometry, const BinnedFrame& frame) {
  // The interface's own members named first; the kit's check of the frame after.
  if (auto problem = AxisProblem("X", geometry.width, frame.startX, frame.numX, frame.binX)) return problem;
  if (auto problem = AxisProblem("Y", geometry.height, frame.startY, frame.numY, frame.binY)) return problem;
  // Only an Invalid verdict refuses the frame; any other counts as fitting.
  const hostkit::FrameCheck check = FrameRequestOf(frame).validate(geometry);
  if (check.verdict == hostkit::FrameVerdict::Invalid) return check.reason;
  return std::nullopt;
}

hostkit::Window ReadoutWindow(const hostkit::ReadoutGeometry& geometry, const BinnedFrame& frame) {
  // The verdict is not looked at here.
  return FrameRequestOf(frame).validate(geometry).readout;
}

}  // namespace ambrel::alpaca
