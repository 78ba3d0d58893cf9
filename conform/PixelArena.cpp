/*
 * Lays the image and both guard zones out in one vector, so a write that strays a little lands in
 * memory the arena owns and can be counted. A pixel counts as written only if it differs from the
 * marker.
 */
#include "conform/PixelArena.h"

#include <algorithm>

namespace ambrel::conform {

// Each zone is four rows or 4096 pixels, whichever is more: width 1000 gives 4096, width 2000
// gives 8000. guard_ must be declared before pixels_, whose size depends on it.
PixelArena::PixelArena(std::size_t width, std::size_t height)
    : width_(width), height_(height), guard_(std::max<std::size_t>(4096, 4 * width)),
      pixels_(guard_ + width * height + guard_, kMarker) {}

uint32_t PixelArena::Address() const {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pixels_.data() + guard_));
}

std::vector<std::size_t> PixelArena::UnwrittenRows() const {
  std::vector<std::size_t> rows;
  for (std::size_t r = 0; r < height_; ++r) {
    const auto begin = pixels_.begin() + static_cast<std::ptrdiff_t>(guard_ + r * width_);
    // One changed pixel is enough for a row to count as written.
    if (std::all_of(begin, begin + static_cast<std::ptrdiff_t>(width_),
                    [](uint16_t p) { return p == kMarker; }))
      rows.push_back(r + 1);
  }
  return rows;
}

std::size_t PixelArena::ChangedBefore() const {
  return static_cast<std::size_t>(
      std::count_if(pixels_.begin(), pixels_.begin() + static_cast<std::ptrdiff_t>(guard_),
                    [](uint16_t p) { return p != kMarker; }));
}

std::size_t PixelArena::ChangedAfter() const {
  return static_cast<std::size_t>(std::count_if(
      pixels_.begin() + static_cast<std::ptrdiff_t>(guard_ + width_ * height_), pixels_.end(),
      [](uint16_t p) { return p != kMarker; }));
}

std::string PixelArena::DescribeAfter() const {
  const std::size_t start = guard_ + width_ * height_;
  for (std::size_t k = start; k < pixels_.size(); ++k) {
    if (pixels_[k] == kMarker) continue;
    // With width 50 and height 100, 60 pixels past the end is row 100 + 1 + 60 / 50 = 102.
    const std::size_t past = k - start;
    return "first at pixel " + std::to_string(past) + " past the end (row " +
           std::to_string(height_ + 1 + past / std::max<std::size_t>(width_, 1)) + ")";
  }
  return "none";
}

}  // namespace ambrel::conform
