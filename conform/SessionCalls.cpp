/*
 * Supplies the timing, window, request and status helpers of the session steps; durations use the
 * steady clock, dates the system clock.
 */
#include "conform/SessionCalls.h"

#include "conform/Text.h"
#include "hostkit/Commands.h"

#include <algorithm>
#include <cstdio>

namespace ambrel::conform {

double Since(StepClock::time_point start) {
  return std::chrono::duration<double>(StepClock::now() - start).count();
}

std::string Seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", s);
  return text;
}

double JulianDateNow() {
  using namespace std::chrono;
  const double unixSeconds = duration<double>(system_clock::now().time_since_epoch()).count();
  // 2440587.5 is the Julian date of the Unix epoch, so 43200 seconds after it gives 2440588.0.
  return unixSeconds / 86400.0 + 2440587.5;
}

// Sizes are cut to what the mode holds but stay at least 1. With 1000 visible columns, a prescan
// of 10, width 100 and binning 2, x runs from 411 to 610.
Window SmallWindow(const Mode& m, long long width, long long height, long long binning) {
  const long long w = std::max<long long>(1, std::min(width, m.width / binning));
  const long long h = std::max<long long>(1, std::min(height, m.height / binning));
  const long long x1 = m.prescanX + 1 + (m.width - w * binning) / 2;
  const long long y1 = m.prescanY + 1 + (m.height - h * binning) / 2;
  return {x1, x1 + w * binning - 1, y1, y1 + h * binning - 1, binning, binning};
}

std::vector<std::string> ExposureRequest(int ccd, long long ms, const Window& w, bool light) {
  hostkit::ExposureRequest request;
  request.ccd = ccd;
  request.milliseconds = ms;
  request.binning = hostkit::Binning{static_cast<int>(w.bx), static_cast<int>(w.by)};
  // The host kit takes both corners as x1, y1, x2, y2, whereas Window here stores x1, x2, y1, y2.
  request.window = hostkit::Window{static_cast<int>(w.x1), static_cast<int>(w.y1), static_cast<int>(w.x2),
                                   static_cast<int>(w.y2)};
  request.shutterOpen = light;
  return Utf8Lines(hostkit::ExposureParameters(request));
}

std::string StatusOf(PluginSession& plugin, const std::string& ccd, WatchedCall* full) {
  const WatchedCall a = plugin.Ask("CCDStatus", {ccd});
  if (full) *full = a;
  // The angle brackets keep a failed call's description from being mistaken for a status word.
  return a.raised || a.unwound ? std::string("<") + a.Describe() + ">" : a.Line(2);
}

}  // namespace ambrel::conform
