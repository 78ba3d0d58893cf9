// What the user asked the capture tool to take: the frames of a sequence,
// the cooling before and the warm-up after, and the facts about the
// observation that go into each file's header. Values are in the user's
// units (seconds, degrees Celsius) and already checked against their
// ranges. Plain data.
#pragma once

#include "hostkit/FrameWindow.h"
#include "tools/FrameType.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace ambrel::tools {

// A window in unbinned pixels counted from 1 (the host kit's), from the
// first visible pixel or, with --readout-origin, from the first pixel of the
// readout area as the "X1", "Y1", "X2", "Y2" parameters take it.
using hostkit::Window;

struct CoolingPlan {
  std::optional<double> setPoint;  // cool to this first, degrees Celsius
  double tolerance = 1.0;          // degrees around the set point
  double rate = 0.0;               // degrees per minute the set point moves; 0: at once
  std::chrono::milliseconds settle{0};     // how long the sensor stays within the tolerance
  std::chrono::milliseconds timeout{600000};
  bool warmUp = false;             // back to ambient at the end
  std::optional<double> warmTo;    // default: the temperature read before cooling
  double warmRate = 3.0;           // degrees per minute
  std::chrono::milliseconds warmTimeout{1800000};
};

// Facts of the observation for the header; empty texts and absent values
// are left out.
struct ObservationFacts {
  std::string object;
  std::string filter;
  std::string telescope;
  std::string observer;
  std::optional<double> focalLengthMm;
  std::optional<double> apertureMm;
  std::optional<double> siteLatitude;   // degrees, north positive
  std::optional<double> siteLongitude;  // degrees, east positive
  std::string rightAscension;           // "HH MM SS.ss"
  std::string declination;              // "+DD MM SS.s"
  std::optional<double> electronsPerAdu;
};

struct CapturePlan {
  int ccd = 1;
  FrameType type = FrameType::Light;
  int32_t exposureMs = 1000;  // 0 for a bias frame
  int count = 1;
  std::chrono::milliseconds delay{0};  // between frames
  bool keepGoing = false;              // a failed frame does not end the sequence
  int binX = 1;
  int binY = 1;
  // None: the whole visible area. Counted from the first visible pixel,
  // unless readoutOrigin: then from the first pixel of the readout area
  // (prescan included), as the plug-in takes it.
  std::optional<Window> window;
  bool readoutOrigin = false;
  bool highSpeed = false;
  CoolingPlan cooling;
  ObservationFacts observation;
  // How long past the exposure time the camera may take to finish, and how
  // long the readout may take.
  std::chrono::milliseconds timeout{60000};
  std::chrono::milliseconds pollInterval{50};
};

}  // namespace ambrel::tools
