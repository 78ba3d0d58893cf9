// The pieces the camera's session steps share: a readout mode and a window
// on the sensor, the exposure request of a window, the status poll, and
// the times the steps measure and print. Worker's main thread.
#pragma once

#include "conform/PluginSession.h"

#include <chrono>
#include <string>
#include <vector>

namespace ambrel::conform {

using StepClock = std::chrono::steady_clock;

// Seconds since `start`.
double Since(StepClock::time_point start);
// "1.234 s".
std::string Seconds(double s);
double JulianDateNow();

struct Mode {
  long long width = 0, height = 0, prescanX = 0, prescanY = 0, overscanX = 0, overscanY = 0;
};

// A window on the sensor, unbinned and counted from 1, with its binning.
struct Window {
  long long x1, x2, y1, y2, bx, by;
  long long Width() const { return (x2 - x1 + 1) / bx; }
  long long Height() const { return (y2 - y1 + 1) / by; }
};

// A window of at most width x height binned pixels in the middle of the
// mode's visible pixels.
Window SmallWindow(const Mode& mode, long long width, long long height, long long binning);

// Rows of one exposure request, in the protocol's order of reading.
std::vector<std::string> ExposureRequest(int ccd, long long ms, const Window& w, bool light);

// The status line of "CCDStatus" (`ccd` is "CCD#=n"), or what left the
// call instead; the whole answer in `full` when given.
std::string StatusOf(PluginSession& plugin, const std::string& ccd, WatchedCall* full = nullptr);

}  // namespace ambrel::conform
