// The frame's background, noise, stars and their half-flux radius, on small
// synthetic frames whose answer is known.
#include "tools/FrameMeasures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ambrel::tools {
namespace {

// A background of 1000 with a +-4 pattern (a noise of about 4), and
// Gaussian stars of the given deviation and peak.
Image Field(int width, int height) {
  Image image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.pixels[static_cast<std::size_t>(y * width + x)] = static_cast<uint16_t>(1000 + ((x * 7 + y * 13) % 9) - 4);
  return image;
}

void AddStar(Image& image, double cx, double cy, double sigma, double peak) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
      auto& pixel = image.pixels[static_cast<std::size_t>(y * image.width + x)];
      pixel = static_cast<uint16_t>(std::min(65535.0, pixel + peak * std::exp(-r2 / (2 * sigma * sigma))));
    }
  }
}

TEST(FrameMeasures, BackgroundAndNoiseOfTheRowsReceived) {
  Image image = Field(64, 64);
  // Rows past the 32nd were never received: they hold anything.
  for (std::size_t i = 32 * 64; i < image.pixels.size(); ++i) image.pixels[i] = 60000;
  const auto statistics = MeasurePixels(image, 32);
  ASSERT_TRUE(statistics);
  EXPECT_EQ(statistics->median, 1000);
  EXPECT_LE(statistics->maximum, 1004);
  EXPECT_GE(statistics->minimum, 996);
  EXPECT_NEAR(statistics->noise, 1.4826 * 2, 1.5);
  EXPECT_FALSE(MeasurePixels(image, 0));
}

TEST(FrameMeasures, CountsStarsAndTheirHalfFluxRadius) {
  Image image = Field(120, 100);
  // A Gaussian's HFR is sigma * sqrt(pi / 2), about 1.2533 sigma.
  AddStar(image, 30.3, 30.6, 1.5, 3000);
  AddStar(image, 80.0, 40.0, 1.5, 800);
  AddStar(image, 60.5, 75.2, 1.5, 20000);
  // A hot pixel and a star at the edge are not counted.
  image.pixels[static_cast<std::size_t>(50 * 120 + 100)] = 30000;
  AddStar(image, 2.0, 50.0, 1.5, 5000);
  const auto statistics = MeasurePixels(image, image.height);
  ASSERT_TRUE(statistics);
  const StarCount stars = FindStars(image, image.height, *statistics);
  EXPECT_EQ(stars.stars, 3);
  ASSERT_TRUE(stars.medianHfr);
  const double pi = std::acos(-1.0);
  EXPECT_NEAR(*stars.medianHfr, 1.5 * std::sqrt(pi / 2), 0.25);
}

TEST(FrameMeasures, AFrameWithoutStarsHasNoHfr) {
  const Image image = Field(64, 64);
  const StarCount stars = FindStars(image, 64, *MeasurePixels(image, 64));
  EXPECT_EQ(stars.stars, 0);
  EXPECT_FALSE(stars.medianHfr);
}

}  // namespace
}  // namespace ambrel::tools
