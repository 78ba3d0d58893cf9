// The camera record: the state of one camera index ("CCD#" 1 or 2) with its
// readout modes and status. The host's thread writes every field but the
// status; the status, the abort flag and the readout's progress change only
// through the record's status machine (camera/CameraStatus.h), on any of the
// three threads.
#pragma once

#include "camera/CameraStatus.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

namespace ambrel {

class TimerPose;

// One readout (clock) mode.
struct TClockModeStruc {
  std::u16string ModeName;
  int32_t WidthPixels = 0;
  int32_t HeightPixels = 0;
  int32_t PixelsPrescanX = 0;
  int32_t PixelsPrescanY = 0;
  int32_t PixelsOverscanX = 0;
  int32_t PixelsOverscanY = 0;
  int32_t SpeedReadout = 0;
  int32_t NumberPorts = 0;
  std::vector<int32_t> GainPort;  // the gain of each port
  int32_t BitPerPixels = 0;
  bool HasWindowingCaps = false;
  bool HasBinningCaps = false;
  bool AllBinningPossible = false;
};

using TBufferPixels = int16_t;  // the host's buffer is an array of these
using PBufferPixels = TBufferPixels*;

constexpr int kMaxClockModes = 20;

// The state of one camera index ("CCD#" 1 or 2). The InfoCCD_ fields hold
// what the last successful "GetCCD_infos" reported.
struct TCCDStruc {
  TCCDStruc();
  ~TCCDStruc();
  TCCDStruc(const TCCDStruc&) = delete;
  TCCDStruc& operator=(const TCCDStruc&) = delete;

  // The frame's size in binned pixels (columns, rows); CSx and CSY are the
  // names the protocol's own description gives them.
  int32_t CSx = 0;
  int32_t CSY = 0;
  // The status with ExposureHasBeenAborted and CCDStatus_READOUTProgression.
  TCCDStatusMachine CCDStatus;
  std::unique_ptr<TimerPose> TimerExp;  // released by the command that ends it
  int32_t ExposureRequestMs = 0;
  double TimeStampStart = 0.0;
  double Temperature = 0.0;
  double SetPointTemperature = 0.0;
  PBufferPixels ABufferPixels = nullptr;
  std::u16string InfoCCD_NAME;
  bool InfoCCD_HasTDICaps = false;
  bool InfoCCD_HasRegulationTempCaps = false;
  int32_t InfoCCD_MaxExposureTime = 0;
  bool InfoCCD_IsGuidingCCD = false;
  bool InfoCCD_HasEmbeddedShutter = false;
  bool InfoCCD_IsColorCCD = false;
  bool InfoCCD_IsFrameTransferCCD = false;
  int32_t InfoCCD_PixelsSizeX = 0;
  int32_t InfoCCD_PixelsSizeY = 0;
  int32_t ClockModes = 0;
  std::array<TClockModeStruc, kMaxClockModes> InfoClockModes;  // mode m at [m - 1]

  TClockModeStruc& ClockMode(int m) { return InfoClockModes.at(static_cast<size_t>(m - 1)); }
};

}  // namespace ambrel
