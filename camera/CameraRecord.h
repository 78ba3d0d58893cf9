// The camera records: the state of one camera index ("CCD#" 1 or 2) with its
// readout modes and status, and the camera table that holds both records for
// the whole time the plug-in is loaded. The host's thread writes most
// fields; the exposure timer's worker writes the status and the abort flag,
// the readout thread writes the status and the progression.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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
  std::vector<int32_t> GainPort;  // one per port; nothing reads or writes it
  int32_t BitPerPixels = 0;
  bool HasWindowingCaps = false;
  bool HasBinningCaps = false;
  bool AllBinningPossible = false;
};

// The status of a camera record, replaced whole by any thread.
enum class TCCDStatus : uint8_t {
  None,  // never exposed: the empty text
  Idle,
  ExposurePending,
  ExposureCompleted,
  ReadoutInProgress,
  ReadoutCompleted,
};
std::u16string_view StatusText(TCCDStatus status);

using TBufferPixels = int16_t;  // the host's buffer is an array of these
using PBufferPixels = TBufferPixels*;

constexpr int kMaxClockModes = 20;

// The state of one camera index ("CCD#" 1 or 2). The host's thread writes
// most fields; the exposure timer's worker writes the status and the abort
// flag, the readout thread writes the status and the progression.
struct TCCDStruc {
  int32_t CSx = 0;
  int32_t CSY = 0;
  std::atomic<TCCDStatus> CCDStatus{TCCDStatus::None};
  std::atomic<int32_t> CCDStatus_READOUTProgression{0};
  TimerPose* TimerExp = nullptr;  // owned; released by the command that ends it
  int32_t ExposureRequestMs = 0;
  std::atomic<bool> ExposureHasBeenAborted{false};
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

class TThreadLectureCCD;

extern std::array<TCCDStruc, 2> CCDArray;
extern std::array<TThreadLectureCCD*, 2> ThreadsLectureCCD;

// The record of camera index 1 or 2.
inline TCCDStruc& CCDRecord(int index) { return CCDArray.at(static_cast<size_t>(index - 1)); }

}  // namespace ambrel
