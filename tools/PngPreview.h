// The PNG preview of a frame: 8-bit grey, the frame's size and row order,
// with an automatic stretch: the black point just under the sky background
// (median less 2.8 times the robust deviation), the white point at the
// brightest pixel, and a midtones curve that puts the background at a
// quarter of full brightness, so faint stars show while bright ones keep
// their shape. No state; any thread.
#pragma once

#include "tools/Image.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ambrel::tools {

struct StretchLevels {
  double black = 0.0;    // ADU shown as 0
  double white = 1.0;    // ADU shown as 255
  double midtone = 0.5;  // the midtones balance, 0 < m < 1; 0.5 is linear
};

StretchLevels AutomaticStretch(const Image& image);
std::vector<uint8_t> StretchedPixels(const Image& image, const StretchLevels& levels);

// An 8-bit grey PNG of width x height pixels, deflated by zlib at its best level.
std::string EncodePng(const std::vector<uint8_t>& grey, int width, int height);

// Written under path + ".part" and renamed when complete; throws
// std::runtime_error when the file cannot be written.
void WritePngPreview(const std::string& path, const Image& image);

}  // namespace ambrel::tools
