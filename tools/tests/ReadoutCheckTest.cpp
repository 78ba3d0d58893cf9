// How the tool tells a complete readout from one that ended short: the
// host's buffer is filled with a pattern first, and rows still holding it
// were never delivered.
#include "tools/CaptureSession.h"

#include <gtest/gtest.h>

namespace ambrel::tools {
namespace {

Image Prefilled(int width, int height) {
  Image image;
  image.width = width;
  image.height = height;
  for (std::size_t i = 0; i < static_cast<std::size_t>(width * height); ++i) image.pixels.push_back(UnwrittenPixel(i));
  return image;
}

void Deliver(Image& image, int rows, uint16_t value) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(rows * image.width); ++i) image.pixels[i] = value;
}

TEST(ReadoutCheck, CountsTheRowsThePlugInWrote) {
  const struct {
    const char* label;
    int delivered;
    uint16_t value;
  } cases[] = {
      {"none: the first row failed", 0, 0},
      {"ended short", 7, 1000},
      {"all", 20, 1000},
      {"all, every pixel 0", 20, 0},
      {"all, the aborted frame's 514", 20, 514},
  };
  for (const auto& c : cases) {
    Image image = Prefilled(16, 20);
    Deliver(image, c.delivered, c.value);
    EXPECT_EQ(RowsDelivered(image), c.delivered) << c.label;
  }
}

TEST(ReadoutCheck, ThePatternRepeatsInNoRowOrColumn) {
  // Neighbouring pixels, rows and frames of any width differ: no real row
  // looks unwritten, and no row of the pattern looks like another.
  for (std::size_t i = 1; i < 100000; ++i) ASSERT_NE(UnwrittenPixel(i), UnwrittenPixel(i - 1)) << i;
  Image image = Prefilled(8, 3);
  for (int x = 0; x < 8; ++x) image.pixels[static_cast<std::size_t>(x)] = image.At(x, 1);
  EXPECT_EQ(RowsDelivered(image), 1);  // row 0 now holds row 1's pattern: delivered
}

}  // namespace
}  // namespace ambrel::tools
