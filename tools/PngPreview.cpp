#include "tools/PngPreview.h"

#include "tools/FileNames.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <zlib.h>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
// stb's own deflate is quick but loose; zlib's best level packs the
// preview far tighter.
#define STBIW_ZLIB_COMPRESS ambrel_zlib_compress
static unsigned char* ambrel_zlib_compress(unsigned char* data, int length, int* outLength, int quality);
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// The compressed bytes in a buffer of STBIW_MALLOC, which stb frees.
static unsigned char* ambrel_zlib_compress(unsigned char* data, int length, int* outLength, int) {
  uLongf size = compressBound(static_cast<uLong>(length));
  auto* out = static_cast<unsigned char*>(STBIW_MALLOC(size));
  if (out == nullptr) return nullptr;
  if (compress2(out, &size, data, static_cast<uLong>(length), Z_BEST_COMPRESSION) != Z_OK) {
    STBIW_FREE(out);
    return nullptr;
  }
  *outLength = static_cast<int>(size);
  return out;
}

namespace ambrel::tools {

namespace {

constexpr std::size_t kSampleLimit = 1 << 20;
constexpr double kShadowsClipping = -2.8;  // in robust deviations from the median
constexpr double kTargetBackground = 0.25;
constexpr double kMadToSigma = 1.4826;

// Up to kSampleLimit pixels, evenly spread over the frame.
std::vector<uint16_t> Sample(const Image& image) {
  const std::size_t step = std::max<std::size_t>(1, image.pixels.size() / kSampleLimit);
  std::vector<uint16_t> sample;
  sample.reserve(image.pixels.size() / step + 1);
  for (std::size_t i = 0; i < image.pixels.size(); i += step) sample.push_back(image.pixels[i]);
  return sample;
}

double Median(std::vector<double>& values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// The midtones transfer function: 0 -> 0, m -> 0.5, 1 -> 1.
double Midtones(double m, double x) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  return (m - 1.0) * x / ((2.0 * m - 1.0) * x - m);
}

}  // namespace

StretchLevels AutomaticStretch(const Image& image) {
  StretchLevels levels;
  if (image.pixels.empty()) return levels;
  const std::vector<uint16_t> sample = Sample(image);
  std::vector<double> values(sample.begin(), sample.end());
  const double median = Median(values);
  for (double& v : values) v = std::fabs(v - median);
  const double deviation = kMadToSigma * Median(values);
  const auto [low, high] = std::minmax_element(image.pixels.begin(), image.pixels.end());
  levels.black = std::max<double>(*low, median + kShadowsClipping * deviation);
  levels.white = std::max<double>(*high, levels.black + 1.0);
  // The midtones balance that maps the median to the target background.
  const double x = (median - levels.black) / (levels.white - levels.black);
  if (x <= 0.0 || x >= 1.0) {
    levels.midtone = 0.5;
  } else {
    const double t = kTargetBackground;
    levels.midtone = std::clamp(x * (t - 1.0) / (2.0 * t * x - t - x), 1e-6, 1.0 - 1e-6);
  }
  return levels;
}

std::vector<uint8_t> StretchedPixels(const Image& image, const StretchLevels& levels) {
  const double range = std::max(levels.white - levels.black, 1e-9);
  // Each of the 65536 values maps once.
  std::vector<uint8_t> table(65536);
  for (std::size_t v = 0; v < table.size(); ++v) {
    const double x = (static_cast<double>(v) - levels.black) / range;
    table[v] = static_cast<uint8_t>(std::lround(255.0 * Midtones(levels.midtone, x)));
  }
  std::vector<uint8_t> out(image.pixels.size());
  std::transform(image.pixels.begin(), image.pixels.end(), out.begin(),
                 [&](uint16_t v) { return table[v]; });
  return out;
}

std::string EncodePng(const std::vector<uint8_t>& grey, int width, int height) {
  const auto encode = [&](int filter) {
    std::string bytes;
    const auto write = [](void* context, void* data, int size) {
      static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
    };
    stbi_write_force_png_filter = filter;
    const int done = stbi_write_png_to_func(write, &bytes, width, height, 1, grey.data(), width);
    stbi_write_force_png_filter = -1;
    if (!done) throw std::runtime_error("the preview cannot be encoded");
    return bytes;
  };
  // stb picks each row's filter by the smallest sum of differences, which
  // suits smooth images; a preview of a sky background is mostly noise,
  // which packs tighter unfiltered once zlib builds its own codes.
  std::string chosen = encode(-1);
  std::string unfiltered = encode(0);
  return unfiltered.size() < chosen.size() ? unfiltered : chosen;
}

void WritePngPreview(const std::string& path, const Image& image) {
  if (image.width <= 0 || image.height <= 0) throw std::runtime_error("an empty frame has no preview");
  const std::vector<uint8_t> grey = StretchedPixels(image, AutomaticStretch(image));
  WriteFileAtomically(path, EncodePng(grey, image.width, image.height));
}

}  // namespace ambrel::tools
