// What a test can configure about the simulated camera and its library, with
// the defaults that SimControl.h documents. Plain data, guarded by the
// Simulator's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/SimControl.h"

namespace ambrel::sim {

// A rectangle on the sensor as the camera library passes it: upper-left and
// lower-right corners, in unbinned pixels.
struct Area {
  int32_t ulx = 0;
  int32_t uly = 0;
  int32_t lrx = 0;
  int32_t lry = 0;
};

struct SimConfig {
  std::vector<std::string> devices{"flipro0;Ambrel Sim Camera"};
  bool nullDeviceList = false;
  std::string libVersion = "Ambrel camera stand-in 1.0";
  int32_t hardwareRevision = 3;
  int32_t firmwareRevision = 260;
  std::vector<std::string> cameraModes{"8.0 MHz", "1.0 MHz"};
  std::string model = "Ambrel Sim CCD 3072";
  Area arrayArea{0, 0, 3100, 2070};
  Area visibleArea{24, 16, 3096, 2064};
  double pixelSizeX = 9e-6;
  double pixelSizeY = 9e-6;
  double coolerStart = kSimAmbientTemperature;
  double coolerRate = kSimCoolerRate;
  int32_t maxBinning = kSimMaxBinning;
  bool holdExposure = false;
};

}  // namespace ambrel::sim
