// What is known about a captured frame besides its pixels: when and how it
// was exposed, with which camera and readout mode, at which temperatures,
// of what, and whether its readout failed. Filled by the capture session
// from the plug-in's answers and the user's plan; plain data.
#pragma once

#include "tools/CapturePlan.h"
#include "tools/FrameType.h"

#include <optional>
#include <string>

namespace ambrel::tools {

struct FrameFacts {
  double julianDate = 0.0;     // the exposure's start, from "TimeStamp="
  std::string dateObs;         // the same instant in ISO 8601, UTC, milliseconds
  double exposureSeconds = 0.0;
  FrameType type = FrameType::Light;
  int binX = 1;
  int binY = 1;
  int originX = 0;             // the window's first column and row, 0-based, in
  int originY = 0;             // binned pixels from the first visible pixel
  std::optional<double> ccdTemperature;     // degrees Celsius, read before the exposure
  std::optional<double> ccdTemperatureEnd;  // read after the readout
  std::optional<double> setPoint;           // the cooler's set point, when the tool set one
  double pixelSizeX = 0.0;     // micrometres, binned
  double pixelSizeY = 0.0;
  std::string instrument;      // the camera model
  std::string readoutMode;     // the mode's name, as "GetClockModes" gives it
  ObservationFacts observation;
  std::string failure;         // why the frame is not good; empty for a good frame
  std::string rejection;       // why a good readout is kept apart (a flat's trial, beyond its
                               // limits, saturated); empty for a frame of its set
  int rowsReceived = 0;        // rows the plug-in delivered, from the first
};

}  // namespace ambrel::tools
