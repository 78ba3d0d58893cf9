// What the simulated camera sees. By default it shows the deterministic test
// pattern of sim/SimControl.h; the sky scene instead produces a believable
// frame: stars with point-spread functions on a sky background, bias and read
// noise, dark current that grows with exposure time and sensor temperature,
// shot noise and hot pixels. A dark frame holds no stars and no sky.
//
// The flat scene shows the same sensor before an evenly lit field: the
// light of a flat panel, with the optics' gentle vignetting (a quarter less
// light in the corners than in the middle) and no stars, its level
// proportional to the exposure time (40000 electrons a second in the middle
// of an unbinned pixel). "flat" or "flat:SEED" shows it in every frame with
// the shutter open; the sky scene's flat mode "sky:SEED:flats-under=SECONDS"
// shows it in the exposures shorter than SECONDS (the short exposures of a
// flat set), the sky in the longer ones. Wherever flats can be taken the
// sky and its stars fall off with the same vignetting, so that the flats
// calibrate the lights.
//
// The scene is chosen by the environment variable AMBREL_SIM_SCENE when the
// library starts ("pattern", "sky", "sky:SEED", "flat", "flat:SEED" or
// "sky:SEED:flats-under=SECONDS"). Every pixel of a frame
// follows from the seed, the frame number, the exposure's conditions and the
// pixel's place alone, so the same seed gives the same frames in any process
// and in any order of reading.
//
// Threads: a SkyScene is immutable after construction; any thread may read it.
// The parsing helpers keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "sim/SimConfig.h"

namespace ambrel::sim {

enum class SceneKind { Pattern, Sky };

// When a frame with the shutter open sees the flat panel instead of the sky.
struct FlatLight {
  bool always = false;        // the flat scene
  double shorterThan = 0.0;   // the sky's flat mode: exposures shorter than this, seconds
  bool Any() const { return always || shorterThan > 0.0; }
};

struct SceneChoice {
  SceneKind kind = SceneKind::Pattern;
  uint64_t seed = 0;
  FlatLight flat;  // with SceneKind::Sky
};

// "pattern", "sky" (seed 1), "sky:SEED" (a decimal seed), "flat" (seed 1),
// "flat:SEED" or "sky:SEED:flats-under=SECONDS"; nothing for any other text.
std::optional<SceneChoice> ParseSceneChoice(std::string_view text);

// The choice that AMBREL_SIM_SCENE names; the test pattern when it is unset
// or not understood.
SceneChoice SceneChoiceFromEnvironment();

// The conditions under which one frame was exposed.
struct SkyExposure {
  int32_t frameNumber = 0;
  double seconds = 0.0;         // exposure time
  double temperature = 20.0;    // sensor temperature in degrees Celsius
  bool dark = false;            // shutter kept closed: no light reaches the sensor
};

// The binned pixels of one row: `count` pixels whose first covers sensor
// columns [x, x + hbin) and rows [y, y + vbin).
struct SkyRow {
  int32_t x = 0;
  int32_t y = 0;
  int32_t hbin = 1;
  int32_t vbin = 1;
  uint32_t count = 0;
};

class SkyScene {
public:
  // The sensor's light-sensitive part is `visible`; the rest of the array
  // (prescan, overscan) shows bias and read noise only.
  SkyScene(uint64_t seed, const Area& visible, FlatLight flat = {});

  // Fills row.count pixels of one binned row.
  void FillRow(const SkyExposure& exposure, const SkyRow& row, uint16_t* pixels) const;

  // Mean electrons that the binned pixel of the row's first column collects
  // (sky, stars, dark current, hot pixels), before noise: for tests.
  double MeanElectrons(const SkyExposure& exposure, const SkyRow& row) const;

  // Dark current of an ordinary pixel, electrons per second, at a sensor
  // temperature in degrees Celsius.
  static double DarkCurrent(double temperature);
  // Whether the frame sees the flat panel.
  bool SeesFlatPanel(const SkyExposure& exposure) const;
  // The share of the light that reaches sensor point (x, y): 1 in the middle
  // of the visible area, 0.75 in its corners; 1 everywhere when no flat can
  // be taken.
  double Vignetting(double x, double y) const;

  static constexpr double kFlatRate = 40000.0;  // electrons per second and pixel, middle

  static constexpr double kBiasAdu = 1000.0;
  static constexpr double kGainElectronsPerAdu = 1.5;
  static constexpr double kReadNoiseElectrons = 9.0;

  struct Star {
    double x;     // centre, sensor pixels
    double y;
    double flux;  // electrons per second
  };
  const std::vector<Star>& Stars() const { return stars_; }

private:
  struct HotPixel {
    int32_t x;
    int32_t y;
    double factor;  // times the dark current of an ordinary pixel
  };

  double SkyRate(double x, double y) const;
  // The mean electrons of each binned pixel of the row, before noise.
  void RowMeans(const SkyExposure& exposure, const SkyRow& row, std::vector<double>& means) const;
  void AddStars(const SkyRow& row, int64_t y0, int64_t y1, std::vector<double>& rates) const;
  // One Gaussian profile of `rate` electrons per second (what reaches the
  // row) over the columns it touches.
  void AddProfile(const SkyRow& row, double centre, double sigma, double rate,
                  std::vector<double>& rates) const;
  void AddHotPixels(const SkyRow& row, int64_t y0, int64_t y1, double darkCurrent,
                    std::vector<double>& rates) const;

  uint64_t seed_;
  Area visible_;
  FlatLight flat_;
  std::vector<Star> stars_;          // sorted by y
  std::vector<HotPixel> hotPixels_;  // sorted by (y, x)
};

}  // namespace ambrel::sim
