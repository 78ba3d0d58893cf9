// A frame as the host received it: width x height unsigned 16-bit pixels,
// rows one after another in the order the plug-in delivered them (row 1 of
// the host's buffer first). Plain data.
#pragma once

#include <cstdint>
#include <vector>

namespace ambrel::tools {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint16_t> pixels;  // width * height

  uint16_t At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

}  // namespace ambrel::tools
