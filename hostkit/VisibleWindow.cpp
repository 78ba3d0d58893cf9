/*
 * Checks a client's frame and converts it to the protocol's window and back, each axis by the same
 * formulas. FrameProblem belongs before ToProtocolWindow, which repeats none of its checks.
 */
#include "hostkit/VisibleWindow.h"

namespace ambrel::hostkit {

namespace {

std::optional<std::string> AxisProblem(const char* axis, int visible, int start, int num, int bin) {
  const std::string name(axis);
  // Tested first because bin is the divisor below.
  if (bin < 1) return "Bin" + name + " " + std::to_string(bin) + " is below 1";
  if (start < 0) return "Start" + name + " " + std::to_string(start) + " is below 0";
  if (num < 1) return "Num" + name + " " + std::to_string(num) + " is below 1";
  // Rounds down: 1001 pixels at bin 2 give 500, so start 490 with num 11 reaches 501 and is
  // refused.
  const int binned = visible / bin;
  // Summed in 64 bits, so large int values cannot overflow and slip past the limit.
  if (static_cast<long long>(start) + num > binned)
    return "Start" + name + " + Num" + name + " = " + std::to_string(static_cast<long long>(start) + num) +
           " reaches past the " + std::to_string(binned) + " binned pixels of the visible area at Bin" +
           name + " " + std::to_string(bin);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FrameProblem(const VisibleArea& area, const BinnedFrame& frame) {
  if (auto problem = AxisProblem("X", area.width, frame.startX, frame.numX, frame.binX)) return problem;
  return AxisProblem("Y", area.height, frame.startY, frame.numY, frame.binY);
}

ProtocolWindow ToProtocolWindow(const VisibleArea& area, const BinnedFrame& frame) {
  ProtocolWindow window;
  // With prescan 50, start 10, num 100 and bin 2, x1 is 50 + 20 + 1 = 71 and x2 is 71 + 200 - 1 =
  // 270.
  window.x1 = area.prescanX + frame.startX * frame.binX + 1;
  window.x2 = window.x1 + frame.numX * frame.binX - 1;
  window.y1 = area.prescanY + frame.startY * frame.binY + 1;
  window.y2 = window.y1 + frame.numY * frame.binY - 1;
  return window;
}

BinnedFrame FromProtocolWindow(const VisibleArea& area, const ProtocolWindow& window, int binX,
                               int binY) {
  BinnedFrame frame;
  frame.binX = binX;
  frame.binY = binY;
  // Undoes that example: (71 - 1 - 50) / 2 = 10. Division truncates, so a start between binned
  // pixels moves down to the one holding it.
  frame.startX = (window.x1 - 1 - area.prescanX) / binX;
  frame.startY = (window.y1 - 1 - area.prescanY) / binY;
  frame.numX = (window.x2 - window.x1 + 1) / binX;
  frame.numY = (window.y2 - window.y1 + 1) / binY;
  return frame;
}

}  // namespace ambrel::hostkit
