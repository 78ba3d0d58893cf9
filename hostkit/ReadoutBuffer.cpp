/*
 * Marks a pixel buffer with an index-dependent pattern before a readout and afterwards finds the
 * first row that still holds it.
 */
#include "hostkit/ReadoutBuffer.h"

namespace ambrel::hostkit {

uint16_t UnwrittenPixel(std::size_t index) {
  // A 32-bit mix of the index: neighbours and rows differ in every bit.
  uint32_t x = static_cast<uint32_t>(index) * 0x9E3779B1u + 0x7F4A7C15u;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  return static_cast<uint16_t>(x >> 8);
}

void FillUnwritten(uint16_t* pixels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) pixels[i] = UnwrittenPixel(i);
}

int RowsWritten(const uint16_t* pixels, int width, int height) {
  const auto columns = static_cast<std::size_t>(width);
  for (int row = 0; row < height; ++row) {
    const std::size_t first = static_cast<std::size_t>(row) * columns;
    bool unwritten = true;
    // The index counts from the buffer's start, as in FillUnwritten, so pass the same start
    // pointer to both. One differing pixel makes the row count as written.
    for (std::size_t i = first; i < first + columns && unwritten; ++i) unwritten = pixels[i] == UnwrittenPixel(i);
    if (unwritten) return row;
  }
  return height;
}

}  // namespace ambrel::hostkit
