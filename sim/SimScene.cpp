/*
 * Makes synthetic camera images, with the scene fixed by a seed and the rows computed on demand.
 * The parsing functions turn a text into a scene choice, and the SkyScene constructor then places
 * and sorts the stars and hot pixels once. FillRow gets the expected electrons of each binned
 * column from RowMeans, adds noise and converts the result to pixel values. Random streams are
 * keyed by what they describe, so the same seed, exposure and row give the same pixels in whatever
 * order rows are read.
 */
#include "sim/SimScene.h"

#include "platform/Environment.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace ambrel::sim {

namespace {

// The sky and the sensor. Rates are in electrons per second and pixel.
constexpr double kSkyRate = 25.0;
constexpr double kSkyGradientX = 0.15;  // relative change across the width
constexpr double kSkyGradientY = 0.08;
constexpr double kDarkCurrentAtZero = 0.15;  // at 0 degrees Celsius
constexpr double kDarkDoublingDegrees = 6.0;
constexpr double kPixelsPerStar = 2500.0;
constexpr double kFaintestStar = 500.0;  // electrons per second, all of the PSF
constexpr double kBrightestStar = 2.0e6;
constexpr double kStarCountSlope = 1.2;  // N(> flux) grows as flux^-slope
constexpr double kCoreSigma = 1.3;       // pixels; FWHM about 3 pixels
constexpr double kHaloSigma = 4.0;
constexpr double kHaloShare = 0.12;
// 20 pixels. The constructor also uses it as the width of the border in which it places stars
// outside the visible area.
constexpr double kStarReach = 5.0 * kHaloSigma;  // beyond it a star adds nothing
constexpr double kPixelsPerHotPixel = 2000.0;
constexpr double kHotFactorLow = 50.0;
constexpr double kHotFactorHigh = 3000.0;
constexpr double kAduMax = 65535.0;
constexpr double kGaussianPoissonFrom = 30.0;
constexpr double kNegligibleRate = 1e-4;  // electrons per second
constexpr double kVignettingAtCorner = 0.25;  // light lost in the corners

// The SplitMix64 step, which relies on unsigned wraparound. Without the increment, 0 would map to
// 0.
uint64_t Mix(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Mixing b first makes the order count and keeps two equal keys from cancelling out, as they would
// in a plain xor.
uint64_t Combine(uint64_t a, uint64_t b) { return Mix(a ^ Mix(b)); }

// A small counter-based generator: the stream is fixed by its key.
class Random {
public:
  explicit Random(uint64_t key) : state_(key) {}
  // Uniform in (0, 1].
  double Uniform() {
    state_ = Mix(state_);
    // The top 53 bits fit a double exactly. Adding 1 shifts the range from [0, 1) to (0, 1], so
    // logarithms and negative powers of the result stay finite.
    return (static_cast<double>(state_ >> 11) + 1.0) * (1.0 / 9007199254740992.0);
  }
  double Gaussian() {
    // The Box-Muller method. The sine partner is dropped, so each deviate uses two uniform draws.
    const double r = std::sqrt(-2.0 * std::log(Uniform()));
    return r * std::cos(6.283185307179586 * Uniform());
  }
  // Knuth's count of uniform products: for small means.
  double Poisson(double mean) {
    if (mean <= 0.0) return 0.0;
    // The loop needs about mean + 1 draws and this limit shrinks toward zero as the mean grows, so
    // FillRow calls this only for means below kGaussianPoissonFrom.
    const double limit = std::exp(-mean);
    double product = Uniform();
    double count = 0.0;
    while (product > limit) {
      product *= Uniform();
      count += 1.0;
    }
    return count;
  }

private:
  uint64_t state_;
};

// The share of a Gaussian profile centred on c with deviation s that falls
// in [a, b).
double Share(double a, double b, double c, double s) {
  const double k = 1.0 / (s * std::sqrt(2.0));
  // Adjacent ranges add up to the share of their union, so light split between rows is neither
  // lost nor counted twice. The range from c - s to c + s gives about 0.68.
  return 0.5 * (std::erf((b - c) * k) - std::erf((a - c) * k));
}

}  // namespace

namespace {

std::optional<uint64_t> Seed(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t seed = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Checked before the multiplication, which would wrap silently. 18446744073709551615 is
    // accepted; the same number ending in 6 is refused.
    if (seed > (UINT64_MAX - digit) / 10) return std::nullopt;
    seed = seed * 10 + digit;
  }
  return seed;
}

// "flats-under=SECONDS": a positive decimal number of seconds.
std::optional<double> FlatsUnder(std::string_view text) {
  constexpr std::string_view key = "flats-under=";
  if (text.substr(0, key.size()) != key || text.size() == key.size()) return std::nullopt;
  // strtod needs a terminated string, which a string_view doesn't promise.
  const std::string number(text.substr(key.size()));
  char* end = nullptr;
  const double seconds = std::strtod(number.c_str(), &end);
  // The end must be reached, so "3s" is refused. The negated comparison turns away NaN along with
  // zero and negative numbers.
  if (end != number.c_str() + number.size() || !(seconds > 0.0) || !std::isfinite(seconds)) return std::nullopt;
  return seconds;
}

}  // namespace

// Accepts pattern, sky, flat, sky:SEED, flat:SEED and sky:SEED:flats-under=SECONDS; a bare sky or
// flat has seed 1. Anything else gives nullopt, such as flat:7:flats-under=2, because only sky
// takes a third part.
std::optional<SceneChoice> ParseSceneChoice(std::string_view text) {
  if (text == "pattern") return SceneChoice{SceneKind::Pattern, 0, {}};
  if (text == "sky") return SceneChoice{SceneKind::Sky, 1, {}};
  if (text == "flat") return SceneChoice{SceneKind::Sky, 1, FlatLight{true, 0.0}};
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(0, colon);
  std::string_view rest = text.substr(colon + 1);
  const std::size_t second = rest.find(':');
  // With no second colon, second is npos and all of rest is the seed. Seed refuses an empty text,
  // so "sky:" fails here.
  const std::optional<uint64_t> seed = Seed(rest.substr(0, second));
  if (!seed) return std::nullopt;
  if (name == "flat" && second == std::string_view::npos) return SceneChoice{SceneKind::Sky, *seed, FlatLight{true, 0.0}};
  if (name != "sky") return std::nullopt;
  if (second == std::string_view::npos) return SceneChoice{SceneKind::Sky, *seed, {}};
  const std::optional<double> under = FlatsUnder(rest.substr(second + 1));
  if (!under) return std::nullopt;
  return SceneChoice{SceneKind::Sky, *seed, FlatLight{false, *under}};
}

SceneChoice SceneChoiceFromEnvironment() {
  const std::optional<std::string> text = platform::EnvironmentVariable("AMBREL_SIM_SCENE");
  if (!text) return SceneChoice{};
  // A text that doesn't parse is treated like an unset variable.
  return ParseSceneChoice(*text).value_or(SceneChoice{});
}

double SkyScene::DarkCurrent(double temperature) {
  // Doubles every 6 degrees: 0.15 at 0 degrees, 0.30 at 6 and 0.0375 at -12.
  return kDarkCurrentAtZero * std::exp2(temperature / kDarkDoublingDegrees);
}

bool SkyScene::SeesFlatPanel(const SkyExposure& exposure) const {
  // The limit itself is excluded: with flats-under=2, a light exposure of 1.5 seconds sees the
  // panel and one of 2 seconds sees the sky.
  return !exposure.dark && (flat_.always || exposure.seconds < flat_.shorterThan);
}

double SkyScene::Vignetting(double x, double y) const {
  // Light falls off only in scenes that have flats. There it dims sky and stars as well as the
  // panel, so that dividing by a flat can correct it.
  if (!flat_.Any()) return 1.0;
  const double halfWidth = std::max(1, visible_.lrx - visible_.ulx) / 2.0;
  const double halfHeight = std::max(1, visible_.lry - visible_.uly) / 2.0;
  const double u = (x - visible_.ulx) / halfWidth - 1.0;
  const double v = (y - visible_.uly) / halfHeight - 1.0;
  // r² is 1 in the corners: a smooth bowl.
  return 1.0 - kVignettingAtCorner * std::min(1.0, (u * u + v * v) / 2.0);
}

SkyScene::SkyScene(uint64_t seed, const Area& visible, FlatLight flat) : seed_(seed), visible_(visible), flat_(flat) {
  const double width = std::max(0, visible.lrx - visible.ulx);
  const double height = std::max(0, visible.lry - visible.uly);
  // Stars and hot pixels have separate streams, so a change in the draws for one leaves the other
  // as it was.
  Random random(Combine(seed, 0x5354415253ull));  // "STARS"
  // A visible area of 1000 by 1000 pixels gets 400 stars and, further down, 500 hot pixels.
  const auto starCount = static_cast<std::size_t>(width * height / kPixelsPerStar);
  stars_.reserve(starCount);
  for (std::size_t i = 0; i < starCount; ++i) {
    Star star{};
    // The border on each side lets stars just outside the area shed light into its edge.
    star.x = visible.ulx - kStarReach + random.Uniform() * (width + 2 * kStarReach);
    star.y = visible.uly - kStarReach + random.Uniform() * (height + 2 * kStarReach);
    // Inverts the power law: a draw of 1 gives the faintest star and smaller draws give brighter
    // ones. A draw of 0.1 gives 500 * 10^(1/1.2), about 3400; the cap holds back very small draws.
    star.flux = std::min(kBrightestStar,
                         kFaintestStar * std::pow(random.Uniform(), -1.0 / kStarCountSlope));
    stars_.push_back(star);
  }
  // AddStars depends on this order for its binary search and for stopping early.
  std::sort(stars_.begin(), stars_.end(), [](const Star& a, const Star& b) { return a.y < b.y; });

  Random hot(Combine(seed, 0x484F54ull));  // "HOT"
  const auto hotCount = static_cast<std::size_t>(width * height / kPixelsPerHotPixel);
  hotPixels_.reserve(hotCount);
  for (std::size_t i = 0; i < hotCount; ++i) {
    HotPixel pixel{};
    // Uniform can return exactly 1, which would fall one column past the area, so the result is
    // held at width - 1.
    pixel.x = visible.ulx + static_cast<int32_t>(std::min(width - 1, std::floor(hot.Uniform() * width)));
    pixel.y = visible.uly + static_cast<int32_t>(std::min(height - 1, std::floor(hot.Uniform() * height)));
    // Spreads the factors evenly on a logarithmic scale: a draw of 0.5 gives about 387, the
    // geometric mean of 50 and 3000.
    pixel.factor = kHotFactorLow * std::pow(kHotFactorHigh / kHotFactorLow, hot.Uniform());
    hotPixels_.push_back(pixel);
  }
  // AddHotPixels searches by y and stops at the first pixel below the row.
  std::sort(hotPixels_.begin(), hotPixels_.end(), [](const HotPixel& a, const HotPixel& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
}

double SkyScene::SkyRate(double x, double y) const {
  const double width = std::max(1, visible_.lrx - visible_.ulx);
  const double height = std::max(1, visible_.lry - visible_.uly);
  const double u = (x - visible_.ulx) / width - 0.5;
  const double v = (y - visible_.uly) / height - 0.5;
  // u and v are 0 in the centre, which therefore has the plain kSkyRate. At middle height the rate
  // runs from about 23.1 at the left edge to 26.9 at the right.
  return kSkyRate * (1.0 + kSkyGradientX * u + kSkyGradientY * v);
}

// Spreads a rate over the columns of a row. The caller has already cut the rate down to the part
// that falls within the row's height.
void SkyScene::AddProfile(const SkyRow& row, double centre, double sigma, double rate,
                          std::vector<double>& rates) const {
  const double reach = 5.0 * sigma;
  const double left = row.x;
  const auto lastColumn = static_cast<int64_t>(row.count) - 1;
  // Limits the loop to columns within reach and inside the row, so c is a valid index. With row.x
  // 0, hbin 2, centre 10 and sigma 1.3, columns 1 to 8 are visited. A profile wholly outside the
  // row leaves from above to, and nothing is added.
  const int64_t from = std::max<int64_t>(0, static_cast<int64_t>(std::floor((centre - reach - left) / row.hbin)));
  const int64_t to = std::min(lastColumn, static_cast<int64_t>(std::floor((centre + reach - left) / row.hbin)));
  // Neighbouring columns share a boundary: each boundary's integral is taken once.
  const double k = 1.0 / (sigma * std::sqrt(2.0));
  // NaN equals nothing, so the first column always computes its own left integral.
  double boundary = std::numeric_limits<double>::quiet_NaN();
  double integral = 0.0;
  for (int64_t c = from; c <= to; ++c) {
    const int64_t x = int64_t{row.x} + c * row.hbin;
    const double x0 = static_cast<double>(std::max<int64_t>(x, visible_.ulx));
    const double x1 = static_cast<double>(std::min<int64_t>(x + row.hbin, visible_.lrx));
    if (x1 <= x0) continue;
    const double start = x0 == boundary ? integral : std::erf((x0 - centre) * k);
    boundary = x1;
    integral = std::erf((x1 - centre) * k);
    rates[static_cast<std::size_t>(c)] += rate * 0.5 * (integral - start);
  }
}

void SkyScene::AddStars(const SkyRow& row, int64_t y0, int64_t y1, std::vector<double>& rates) const {
  // Stars above this point are too far away to reach the row; the loop ends likewise at the first
  // one too far below it.
  const auto first = std::lower_bound(stars_.begin(), stars_.end(), static_cast<double>(y0) - kStarReach,
                                      [](const Star& s, double y) { return s.y < y; });
  const double left = row.x;
  const double right = left + static_cast<double>(row.count) * row.hbin;
  const auto top = static_cast<double>(y0);
  const auto bottom = static_cast<double>(y1);
  for (auto star = first; star != stars_.end() && star->y < bottom + kStarReach; ++star) {
    if (star->x < left - kStarReach || star->x > right + kStarReach) continue;
    // Taken at the star's centre, so the whole star is dimmed by one factor.
    const double flux = star->flux * Vignetting(star->x, star->y);
    const double core = flux * (1.0 - kHaloShare) * Share(top, bottom, star->y, kCoreSigma);
    const double halo = flux * kHaloShare * Share(top, bottom, star->y, kHaloSigma);
    // Saves spreading a profile whose share in this row is too small to matter.
    if (core > kNegligibleRate) AddProfile(row, star->x, kCoreSigma, core, rates);
    if (halo > kNegligibleRate) AddProfile(row, star->x, kHaloSigma, halo, rates);
  }
}

void SkyScene::AddHotPixels(const SkyRow& row, int64_t y0, int64_t y1, double darkCurrent,
                            std::vector<double>& rates) const {
  const auto first = std::lower_bound(hotPixels_.begin(), hotPixels_.end(), y0,
                                      [](const HotPixel& p, int64_t y) { return p.y < y; });
  const int64_t end = int64_t{row.x} + int64_t{row.count} * row.hbin;
  for (auto pixel = first; pixel != hotPixels_.end() && pixel->y < y1; ++pixel) {
    if (pixel->x < row.x || pixel->x >= end) continue;
    const auto c = static_cast<std::size_t>((pixel->x - int64_t{row.x}) / row.hbin);
    // RowMeans has already counted this pixel's normal dark current once, so only the excess is
    // added: a factor of 50 adds 49 times the dark current.
    rates[c] += darkCurrent * (pixel->factor - 1.0);
  }
}

void SkyScene::RowMeans(const SkyExposure& exposure, const SkyRow& row,
                        std::vector<double>& means) const {
  means.assign(row.count, 0.0);
  const int64_t y0 = std::max<int64_t>(row.y, visible_.uly);
  const int64_t y1 = std::min<int64_t>(int64_t{row.y} + row.vbin, visible_.lry);
  // The means are already zero here, so a row outside the visible area or an exposure without
  // length gets only bias and read noise in FillRow.
  if (y1 <= y0 || exposure.seconds <= 0.0) return;
  const double darkCurrent = DarkCurrent(exposure.temperature);
  const bool panel = SeesFlatPanel(exposure);
  const double height = static_cast<double>(y1 - y0);
  const double middleY = 0.5 * static_cast<double>(y0 + y1);
  for (uint32_t c = 0; c < row.count; ++c) {
    const int64_t x = int64_t{row.x} + int64_t{c} * row.hbin;
    const int64_t x0 = std::max<int64_t>(x, visible_.ulx);
    const int64_t x1 = std::min<int64_t>(x + row.hbin, visible_.lrx);
    if (x1 <= x0) continue;
    // Counts only the visible pixels of the bin, so one that straddles the edge collects less
    // light and dark current.
    const double pixels = static_cast<double>(x1 - x0) * height;
    means[c] = darkCurrent * pixels;
    const double middleX = 0.5 * static_cast<double>(x0 + x1);
    if (panel) {
      means[c] += kFlatRate * Vignetting(middleX, middleY) * pixels;
    } else if (!exposure.dark) {
      means[c] += SkyRate(middleX, middleY) * Vignetting(middleX, middleY) * pixels;
    }
  }
  // Hot pixels come from dark current, so they are added to dark and flat exposures too, unlike
  // the stars.
  AddHotPixels(row, y0, y1, darkCurrent, means);
  if (!exposure.dark && !panel) AddStars(row, y0, y1, means);
  // Everything up to here is a rate per second; the exposure time is applied once, to the sum.
  for (double& mean : means) mean *= exposure.seconds;
}

double SkyScene::MeanElectrons(const SkyExposure& exposure, const SkyRow& row) const {
  SkyRow first = row;
  // Only the first column is wanted, and a count of 1 makes sure that means[0] exists even if
  // row.count is 0.
  first.count = 1;
  std::vector<double> means;
  RowMeans(exposure, first, means);
  return means[0];
}

void SkyScene::FillRow(const SkyExposure& exposure, const SkyRow& row, uint16_t* pixels) const {
  std::vector<double> means;
  RowMeans(exposure, row, means);
  // The noise key takes in seed, frame, row and binning, so a new frame number gives new noise
  // while the stars stay in place.
  uint64_t rowKey = Combine(seed_, static_cast<uint64_t>(exposure.frameNumber));
  rowKey = Combine(rowKey, static_cast<uint32_t>(row.y));
  rowKey = Combine(rowKey, (static_cast<uint64_t>(row.hbin) << 32) | static_cast<uint32_t>(row.vbin));
  for (uint32_t c = 0; c < row.count; ++c) {
    const auto x = static_cast<uint32_t>(int64_t{row.x} + int64_t{c} * row.hbin);
    // Each column has its own stream, keyed by its sensor position and not its index, so a row
    // that starts further right repeats the same noise for the columns it shares.
    Random random(rowKey ^ (uint64_t{x} * 0xD6E8FEB86659FD93ull));
    const double mean = means[c];
    // Shot noise and read noise: for larger means the shot noise is close to
    // normal, and the two add up to one normal deviate.
    const double electrons =
        mean >= kGaussianPoissonFrom
            ? mean + std::sqrt(mean + kReadNoiseElectrons * kReadNoiseElectrons) * random.Gaussian()
            : random.Poisson(mean) + kReadNoiseElectrons * random.Gaussian();
    const double adu = std::round(kBiasAdu + electrons / kGainElectronsPerAdu);
    // Clamped before the cast, because converting a double outside the range of uint16_t is
    // undefined. Bright stars thus saturate at 65535.
    pixels[c] = static_cast<uint16_t>(std::clamp(adu, 0.0, kAduMax));
  }
}

}  // namespace ambrel::sim
