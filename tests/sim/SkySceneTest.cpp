// The stand-in's sky scene: what its frames hold and that a seed fixes them.
#include "sim/SimScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace ambrel::sim {
namespace {

const Area kVisible{24, 16, 3096, 2064};

std::vector<uint16_t> Row(const SkyScene& scene, const SkyExposure& exposure, SkyRow row) {
  std::vector<uint16_t> pixels(row.count);
  scene.FillRow(exposure, row, pixels.data());
  return pixels;
}

SkyExposure Light(double seconds, double temperature = 0.0) {
  SkyExposure exposure;
  exposure.frameNumber = 1;
  exposure.seconds = seconds;
  exposure.temperature = temperature;
  return exposure;
}

SkyExposure Dark(double seconds, double temperature = 0.0) {
  SkyExposure exposure = Light(seconds, temperature);
  exposure.dark = true;
  return exposure;
}

double Median(std::vector<uint16_t> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// The brightest star well inside the visible area.
SkyScene::Star BrightStar(const SkyScene& scene) {
  SkyScene::Star best{0, 0, 0};
  for (const SkyScene::Star& star : scene.Stars()) {
    if (star.x < 100 || star.y < 100 || star.x > 3000 || star.y > 1900) continue;
    if (star.flux > best.flux) best = star;
  }
  return best;
}

TEST(SkyScene, ParsesTheSceneChoice) {
  struct Case {
    const char* text;
    bool valid;
    SceneKind kind;
    uint64_t seed;
  };
  const Case cases[] = {
      {"pattern", true, SceneKind::Pattern, 0}, {"sky", true, SceneKind::Sky, 1},
      {"sky:42", true, SceneKind::Sky, 42},     {"sky:18446744073709551615", true, SceneKind::Sky, UINT64_MAX},
      {"sky:", false, {}, 0},                   {"sky:-1", false, {}, 0},
      {"sky:18446744073709551616", false, {}, 0}, {"Sky", false, {}, 0},
      {"", false, {}, 0},
      {"flat", true, SceneKind::Sky, 1},        {"flat:9", true, SceneKind::Sky, 9},
      {"sky:9:flats-under=1.5", true, SceneKind::Sky, 9}, {"flat:", false, {}, 0},
      {"flat:9:flats-under=1", false, {}, 0},   {"sky:9:flats-under=", false, {}, 0},
      {"sky:9:flats-under=-1", false, {}, 0},   {"sky:9:flats-under=2s", false, {}, 0},
      {"sky:9:other", false, {}, 0},
  };
  for (const Case& c : cases) {
    const auto choice = ParseSceneChoice(c.text);
    ASSERT_EQ(choice.has_value(), c.valid) << c.text;
    if (!choice) continue;
    EXPECT_EQ(choice->kind, c.kind) << c.text;
    EXPECT_EQ(choice->seed, c.seed) << c.text;
  }
}

TEST(SkyScene, ASeedFixesEveryPixelAndAnotherSeedChangesThem) {
  const SkyScene scene(7, kVisible);
  const SkyScene same(7, kVisible);
  const SkyScene other(8, kVisible);
  const SkyRow row{500, 700, 1, 1, 400};
  const auto a = Row(scene, Light(2.0), row);
  EXPECT_EQ(a, Row(same, Light(2.0), row));
  EXPECT_NE(a, Row(other, Light(2.0), row));
  // The next frame has noise of its own over the same sky.
  SkyExposure next = Light(2.0);
  next.frameNumber = 2;
  const auto b = Row(scene, next, row);
  EXPECT_NE(a, b);
  EXPECT_NEAR(Median(a), Median(b), 3.0);
}

TEST(SkyScene, ALightFrameShowsStarsOverTheSkyBackground) {
  const SkyScene scene(3, kVisible);
  EXPECT_GT(scene.Stars().size(), 2000u);
  const SkyScene::Star star = BrightStar(scene);
  ASSERT_GT(star.flux, 20000.0);
  const auto x = static_cast<int32_t>(star.x);
  const auto y = static_cast<int32_t>(star.y);
  const auto row = Row(scene, Light(1.0), SkyRow{x - 50, y, 1, 1, 101});
  const double background = Median(row);
  // Bias 1000 ADU; about 25 e-/s of sky at a gain of 1.5 e-/ADU.
  EXPECT_NEAR(background, 1000.0 + 25.0 / 1.5, 8.0);
  EXPECT_GT(*std::max_element(row.begin() + 45, row.begin() + 56), background + 500.0);
}

TEST(SkyScene, ADarkFrameHoldsNoStarsAndNoSky) {
  const SkyScene scene(3, kVisible);
  const SkyScene::Star star = BrightStar(scene);
  const SkyRow row{static_cast<int32_t>(star.x), static_cast<int32_t>(star.y), 1, 1, 1};
  EXPECT_GT(scene.MeanElectrons(Light(10.0), row), 1000.0);
  // Only dark current reaches that pixel: the star's light does not.
  EXPECT_LT(scene.MeanElectrons(Dark(10.0), row), 10.0 * SkyScene::DarkCurrent(0.0) * 3000.0);
  const SkyRow block{1000, 1000, 1, 1, 1};
  EXPECT_GT(scene.MeanElectrons(Light(10.0), block), scene.MeanElectrons(Dark(10.0), block));
}

TEST(SkyScene, DarkCurrentGrowsWithExposureTimeAndTemperature) {
  EXPECT_NEAR(SkyScene::DarkCurrent(6.0), 2.0 * SkyScene::DarkCurrent(0.0), 1e-12);
  EXPECT_LT(SkyScene::DarkCurrent(-20.0), SkyScene::DarkCurrent(20.0));
  const SkyScene scene(3, kVisible);
  // A large binned pixel averages the hot pixels in: compare means.
  const SkyRow block{1000, 1000, 16, 16, 1};
  const double base = scene.MeanElectrons(Dark(10.0, 0.0), block);
  EXPECT_GT(base, 0.0);
  EXPECT_NEAR(scene.MeanElectrons(Dark(20.0, 0.0), block), 2.0 * base, 1e-9 * base);
  EXPECT_NEAR(scene.MeanElectrons(Dark(10.0, 6.0), block), 2.0 * base, 1e-9 * base);
  // Seen in the pixels of a warm, long dark frame.
  const auto cold = Row(scene, Dark(1.0, -20.0), SkyRow{100, 900, 1, 1, 2000});
  const auto warm = Row(scene, Dark(60.0, 20.0), SkyRow{100, 900, 1, 1, 2000});
  EXPECT_GT(Median(warm), Median(cold) + 40.0);
}

TEST(SkyScene, HotPixelsStandOutOfADarkFrame) {
  const SkyScene scene(5, kVisible);
  int hot = 0;
  double pixels = 0;
  for (int32_t y = 16; y < 216; ++y) {
    const auto row = Row(scene, Dark(30.0, 20.0), SkyRow{24, y, 1, 1, 1000});
    pixels += static_cast<double>(row.size());
    hot += static_cast<int>(std::count_if(row.begin(), row.end(), [](uint16_t v) { return v > 1500; }));
  }
  // One pixel in 2000 is hot; a hot one gathers 50 to 3000 times the dark current.
  EXPECT_GT(hot, pixels / 2000 / 3);
  EXPECT_LT(hot, pixels / 2000 * 3);
}

TEST(SkyScene, BinningSumsTheChargeOfTheBlock) {
  const SkyScene scene(9, kVisible);
  const SkyScene::Star star = BrightStar(scene);
  const auto x = static_cast<int32_t>(star.x) - 1;
  const auto y = static_cast<int32_t>(star.y) - 1;
  double sum = 0;
  for (int32_t dy = 0; dy < 3; ++dy)
    for (int32_t dx = 0; dx < 2; ++dx) sum += scene.MeanElectrons(Light(1.0), SkyRow{x + dx, y + dy, 1, 1, 1});
  EXPECT_NEAR(scene.MeanElectrons(Light(1.0), SkyRow{x, y, 2, 3, 1}), sum, 1e-6 * sum);
}

TEST(SkyScene, PrescanAndOverscanShowBiasAndReadNoiseOnly) {
  const SkyScene scene(3, kVisible);
  EXPECT_EQ(scene.MeanElectrons(Light(100.0, 20.0), SkyRow{0, 500, 24, 1, 1}), 0.0);
  EXPECT_EQ(scene.MeanElectrons(Light(100.0, 20.0), SkyRow{500, 2064, 1, 6, 1}), 0.0);
  const auto prescan = Row(scene, Light(100.0, 20.0), SkyRow{0, 500, 1, 1, 24});
  for (const uint16_t v : prescan) EXPECT_NEAR(v, SkyScene::kBiasAdu, 6 * 9.0 / 1.5);
  // A block that reaches past the visible area gathers only what falls inside.
  const double edge = scene.MeanElectrons(Light(1.0), SkyRow{3095, 100, 1, 1, 1});
  EXPECT_GT(edge, 0.0);
  EXPECT_NEAR(scene.MeanElectrons(Light(1.0), SkyRow{3095, 100, 2, 1, 1}), edge, 1e-9);
}

TEST(SkyScene, SaturatesAtTheTopOfTheConverter) {
  const SkyScene scene(3, kVisible);
  const SkyScene::Star star = BrightStar(scene);
  const auto row = Row(scene, Light(3600.0), SkyRow{static_cast<int32_t>(star.x), static_cast<int32_t>(star.y), 1, 1, 1});
  EXPECT_EQ(row[0], 65535);
}

TEST(FlatScene, TheChoiceSaysWhenThePanelIsSeen) {
  EXPECT_FALSE(ParseSceneChoice("sky:9")->flat.Any());
  EXPECT_TRUE(ParseSceneChoice("flat:9")->flat.always);
  EXPECT_DOUBLE_EQ(ParseSceneChoice("sky:9:flats-under=1.5")->flat.shorterThan, 1.5);
  const SkyScene mixed(9, kVisible, FlatLight{false, 1.5});
  EXPECT_TRUE(mixed.SeesFlatPanel(Light(1.0)));
  EXPECT_FALSE(mixed.SeesFlatPanel(Light(1.5)));
  EXPECT_FALSE(mixed.SeesFlatPanel(Dark(1.0)));
  const SkyScene flat(9, kVisible, FlatLight{true, 0.0});
  EXPECT_TRUE(flat.SeesFlatPanel(Light(100.0)));
  EXPECT_FALSE(flat.SeesFlatPanel(Dark(1.0)));
}

// Where the sky shows its brightest star, the panel shows an even field:
// no star, the level in proportion to the exposure, a gentle fall-off to
// the corners.
TEST(FlatScene, AnEvenlyLitFieldWithoutStarsInProportionToTheExposure) {
  const SkyScene scene(3, kVisible, FlatLight{true, 0.0});
  const SkyScene::Star star = BrightStar(scene);
  const auto x = static_cast<int32_t>(star.x);
  const auto y = static_cast<int32_t>(star.y);
  const auto row = Row(scene, Light(0.5), SkyRow{x - 50, y, 1, 1, 101});
  const double level = Median(row) - SkyScene::kBiasAdu;
  const double expected = 0.5 * SkyScene::kFlatRate * scene.Vignetting(x, y) / SkyScene::kGainElectronsPerAdu;
  EXPECT_NEAR(level, expected, 0.01 * expected);
  // Shot noise only: no pixel stands out as a star would (5 sigma).
  const double sigma = std::sqrt(level * SkyScene::kGainElectronsPerAdu) / SkyScene::kGainElectronsPerAdu;
  for (const uint16_t pixel : row) EXPECT_LT(std::fabs(pixel - SkyScene::kBiasAdu - level), 5.0 * sigma);
  const double twice = Median(Row(scene, Light(1.0), SkyRow{x - 50, y, 1, 1, 101})) - SkyScene::kBiasAdu;
  EXPECT_NEAR(twice / level, 2.0, 0.02);
  // The corner gets three quarters of the middle's light.
  const SkyRow middle{kVisible.ulx + 1536, kVisible.uly + 1024, 1, 1, 1};
  const SkyRow corner{kVisible.ulx, kVisible.uly, 1, 1, 1};
  const double ratio = scene.MeanElectrons(Light(1.0), corner) / scene.MeanElectrons(Light(1.0), middle);
  EXPECT_NEAR(ratio, 0.75, 0.01);
  // The shutter closed, only dark current and hot pixels are left.
  EXPECT_LT(scene.MeanElectrons(Dark(1.0), middle), 100.0);
}

// A sky that flats can calibrate falls off like them; without a flat mode
// it stays as it was.
TEST(FlatScene, TheSkyFallsOffLikeTheFlats) {
  const SkyScene plain(3, kVisible);
  const SkyScene mixed(3, kVisible, FlatLight{false, 1.0});
  const SkyRow corner{kVisible.ulx + 1, kVisible.uly + 1, 1, 1, 1};
  const double lightPlain = plain.MeanElectrons(Light(2.0), corner);
  const double lightMixed = mixed.MeanElectrons(Light(2.0), corner);
  EXPECT_NEAR(lightMixed / lightPlain, 0.75, 0.05);
  EXPECT_DOUBLE_EQ(plain.Vignetting(corner.x, corner.y), 1.0);
  // The short exposure of the same scene is a flat.
  EXPECT_GT(mixed.MeanElectrons(Light(0.5), corner), 100.0 * plain.MeanElectrons(Light(0.5), corner));
}

}  // namespace
}  // namespace ambrel::sim
