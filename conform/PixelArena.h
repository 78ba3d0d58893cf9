// The host's pixel buffer for a readout of width x height 16-bit pixels,
// between two guard zones; buffer and zones are filled with a marker before
// the readout, so that rows left unwritten and writes outside the buffer
// show. Owned by the main thread; the plug-in's readout thread writes into
// it until the status reads READOUT_COMPLETED.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ambrel::conform {

class PixelArena {
public:
  static constexpr uint16_t kMarker = 0xA55A;

  PixelArena(std::size_t width, std::size_t height);

  // The buffer's address as "ImageAddress" carries it.
  uint32_t Address() const;
  // Rows (from 1) that still hold the marker in every pixel.
  std::vector<std::size_t> UnwrittenRows() const;
  // Pixels changed before and after the buffer.
  std::size_t ChangedBefore() const;
  std::size_t ChangedAfter() const;
  // The first changed pixel after the buffer, as row and column past its end.
  std::string DescribeAfter() const;

private:
  std::size_t width_, height_, guard_;
  std::vector<uint16_t> pixels_;
};

}  // namespace ambrel::conform
