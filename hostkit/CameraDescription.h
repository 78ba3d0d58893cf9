// The camera as "GetCCD_infos" and "GetClockModes" describe it, read into
// one struct the same way by every host program: the sensor's name and
// pixel size, its longest exposure, its abilities, and each readout mode's
// name, geometry, depth and binning. Plain data; reading runs on the
// thread that calls the plug-in.
#pragma once

#include "hostkit/Exchange.h"
#include "hostkit/FrameWindow.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ambrel::hostkit {

// A readout mode: its visible area, prescan and overscan, and what else
// "GetClockModes" says of it.
struct ReadoutMode : ReadoutGeometry {
  std::u16string name;      // "ModeName"
  int bitsPerPixel = 16;    // "BitPerPixels"
  bool binning = false;     // "HasBinningCaps"
  bool anyBinning = false;  // "AllBinningPossible"
};

struct CameraDescription {
  std::u16string model;                // "InfoCCD_NAME"
  std::optional<double> pixelSizeXNm;  // "InfoCCD_PixelsSizeX", nanometres
  std::optional<double> pixelSizeYNm;
  double maxExposureMs = 0;            // "InfoCCD_MaxExposureTime"
  bool canCool = false;                // "InfoCCD_HasRegulationTempCaps"
  bool hasShutter = false;             // "InfoCCD_HasEmbeddedShutter"
  bool isColor = false;                // "InfoCCD_IsColorCCD"
  int modeCount = 1;                   // "InfoCCD_ClockModes"
  std::vector<ReadoutMode> modes;      // modes 1, 2, ... as far as read; never empty
};

// A description that cannot be read: the failure report of the command, or
// what its answer lacks.
class DescriptionError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Sends one command's lines (name first) and gives its exchange back.
using AskPlugin = std::function<Exchange(std::vector<std::u16string>)>;

enum class ModesToRead { First, All };

// "GetCCD_infos" of `ccd`, then "GetClockModes" for the first mode or for
// every mode the camera counts. Throws DescriptionError.
CameraDescription ReadCameraDescription(const AskPlugin& ask, int ccd, ModesToRead modes);

}  // namespace ambrel::hostkit
