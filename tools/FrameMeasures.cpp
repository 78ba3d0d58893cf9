#include "tools/FrameMeasures.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>
#include <vector>

namespace ambrel::tools {

namespace {

constexpr double kStarSigmas = 5.0;
constexpr double kMeasuredSigmas = 20.0;  // stars bright enough for their HFR
constexpr double kSaturated = 65535.0;
constexpr std::size_t kMeasuredStars = 50;  // the brightest, whose HFR noise hardly moves
constexpr double kNeighbourSigmas = 2.5;
constexpr int kNeighboursLit = 3;
constexpr int kPeakReach = 2;     // the 5 x 5 pixels around a peak
constexpr int kAperture = 8;      // pixels, the HFR's reach and the edge kept clear
constexpr double kNormalMad = 1.4826;

}  // namespace

std::optional<PixelStatistics> MeasurePixels(const Image& image, int rows) {
  const std::size_t count = static_cast<std::size_t>(std::clamp(rows, 0, image.height)) *
                            static_cast<std::size_t>(std::max(image.width, 0));
  if (count == 0 || count > image.pixels.size()) return std::nullopt;
  std::vector<uint16_t> values(image.pixels.begin(), image.pixels.begin() + static_cast<std::ptrdiff_t>(count));
  PixelStatistics result;
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  result.minimum = *low;
  result.maximum = *high;
  result.mean = std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(count);
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(count / 2);
  std::nth_element(values.begin(), middle, values.end());
  result.median = *middle;
  result.background = *middle;
  for (uint16_t& value : values) value = static_cast<uint16_t>(std::abs(int{value} - int{result.median}));
  std::nth_element(values.begin(), middle, values.end());
  result.noise = kNormalMad * *middle;
  return result;
}

StarCount FindStars(const Image& image, int rows, const PixelStatistics& statistics) {
  StarCount result;
  const int width = image.width;
  const int height = std::clamp(rows, 0, image.height);
  // A noise of 0 (a flat synthetic frame) still needs a step above it.
  const double noise = std::max(statistics.noise, 1.0);
  const double threshold = statistics.background + kStarSigmas * noise;
  const double lit = statistics.background + kNeighbourSigmas * noise;
  const auto at = [&](int x, int y) { return static_cast<double>(image.At(x, y)); };
  std::vector<std::pair<double, double>> measured;  // peak, HFR
  for (int y = kAperture; y < height - kAperture; ++y) {
    for (int x = kAperture; x < width - kAperture; ++x) {
      const double peak = at(x, y);
      if (peak < threshold) continue;
      bool highest = true;
      for (int dy = -kPeakReach; dy <= kPeakReach && highest; ++dy) {
        for (int dx = -kPeakReach; dx <= kPeakReach && highest; ++dx) {
          if (dx == 0 && dy == 0) continue;
          const double other = at(x + dx, y + dy);
          // Of equal pixels the first in reading order is the peak.
          highest = other < peak || (other == peak && (dy > 0 || (dy == 0 && dx > 0)));
        }
      }
      if (!highest) continue;
      int neighbours = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if ((dx != 0 || dy != 0) && at(x + dx, y + dy) > lit) ++neighbours;
      if (neighbours < kNeighboursLit) continue;
      ++result.stars;
      // A saturated star's flat top says nothing of its size.
      if (peak < statistics.background + kMeasuredSigmas * noise || peak >= kSaturated) continue;
      // The flux-weighted centre, then the half-flux radius around it. The
      // flux is not cut at the background: the noise of the aperture's
      // outer pixels then adds nothing on the average.
      double sum = 0.0, sumX = 0.0, sumY = 0.0;
      for (int dy = -kAperture; dy <= kAperture; ++dy) {
        for (int dx = -kAperture; dx <= kAperture; ++dx) {
          if (dx * dx + dy * dy > kAperture * kAperture) continue;
          const double flux = at(x + dx, y + dy) - statistics.background;
          sum += flux;
          sumX += flux * dx;
          sumY += flux * dy;
        }
      }
      if (sum <= 0.0) continue;
      const double cx = sumX / sum;
      const double cy = sumY / sum;
      double weighted = 0.0;
      for (int dy = -kAperture; dy <= kAperture; ++dy) {
        for (int dx = -kAperture; dx <= kAperture; ++dx) {
          if (dx * dx + dy * dy > kAperture * kAperture) continue;
          const double flux = at(x + dx, y + dy) - statistics.background;
          weighted += flux * std::hypot(dx - cx, dy - cy);
        }
      }
      if (weighted > 0.0) measured.emplace_back(peak, weighted / sum);
    }
  }
  // The brightest stars measured: a faint star's outer pixels are mostly noise.
  std::sort(measured.begin(), measured.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (measured.size() > kMeasuredStars) measured.resize(kMeasuredStars);
  std::vector<double> radii;
  for (const auto& star : measured) radii.push_back(star.second);
  if (!radii.empty()) {
    const auto middle = radii.begin() + static_cast<std::ptrdiff_t>(radii.size() / 2);
    std::nth_element(radii.begin(), middle, radii.end());
    result.medianHfr = *middle;
  }
  return result;
}

}  // namespace ambrel::tools
