// What is known about a captured frame besides its pixels: when and how it
// was exposed, with which camera, at which temperature. Filled by the
// capture session from the plug-in's answers; plain data.
#pragma once

#include <optional>
#include <string>

namespace ambrel::tools {

struct FrameFacts {
  double julianDate = 0.0;     // the exposure's start, from "TimeStamp="
  std::string dateObs;         // the same instant in ISO 8601, UTC, milliseconds
  double exposureSeconds = 0.0;
  bool dark = false;           // shutter kept closed
  int binX = 1;
  int binY = 1;
  int originX = 0;             // the window's first column and row, 0-based,
  int originY = 0;             // in binned pixels of the readout area
  std::optional<double> ccdTemperature;  // degrees Celsius, read before the exposure
  std::optional<double> setPoint;        // the cooler's set point, when the tool set one
  double pixelSizeX = 0.0;     // micrometres, binned
  double pixelSizeY = 0.0;
  std::string instrument;      // the camera model
};

}  // namespace ambrel::tools
