// What an observer reads off a frame: the pixel statistics, the sky
// background and its noise, and the stars with their half-flux radius.
//
// The background is the median of the pixels; the noise is the median
// absolute deviation from it, times 1.4826 (the standard deviation of a
// normal noise). A star is a pixel at least 5 noise above the background
// that is the brightest of the 5 x 5 pixels around it, at least 3 of whose 8
// neighbours are 2.5 noise above the background too (a hot pixel stands
// alone), and 8 pixels or more from the frame's edge. The half-flux radius
// (HFR) of a star 20 noise or more above the background and not saturated
// (no pixel at 65535) is
// sum(r * f) / sum(f) over the pixels within 8 pixels of its flux-weighted
// centre, f being a pixel's value less the background (not cut at 0, so
// that the noise of the outer pixels adds nothing on the average) and r its
// distance from that centre, in binned pixels; the frame's is the median of
// those of its 50 brightest such stars. Only the rows a readout delivered are measured. No state; any
// thread.
#pragma once

#include "tools/Image.h"

#include <cstdint>
#include <optional>

namespace ambrel::tools {

struct PixelStatistics {
  uint16_t minimum = 0;
  uint16_t maximum = 0;
  uint16_t median = 0;  // the upper median
  double mean = 0.0;
  double background = 0.0;  // the median, as a real
  double noise = 0.0;
};

struct StarCount {
  int stars = 0;
  std::optional<double> medianHfr;  // binned pixels; none without a star bright enough
};

// The statistics of the first `rows` rows; nothing when they hold no pixel.
std::optional<PixelStatistics> MeasurePixels(const Image& image, int rows);

StarCount FindStars(const Image& image, int rows, const PixelStatistics& statistics);

}  // namespace ambrel::tools
