// "GetCCD_infos" and "GetClockModes": what the open camera is, and its
// readout modes.
#include "camera/CameraCommands.h"
#include "camera/CameraRecord.h"
#include "platform/TextConversion.h"
#include "protocol/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>

namespace ambrel {

std::u16string AreaToText(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  return u"  X1:" + IntToStr(x1) + u" Y1:" + IntToStr(y1) + u" X2:" + IntToStr(x2) + u" Y2:" +
         IntToStr(y2);
}

namespace {

struct Area {
  int32_t ulx = 0, uly = 0, lrx = 0, lry = 0;
};

// The gain the camera's single port reports.
constexpr int32_t kGainPerPort = 10;

// A value kept in a 32-bit field, held at its limits.
int32_t Saturated(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// Metres to whole nanometres, halves away from zero; nothing when the camera
// gives a size whose nanometres a 64-bit signed integer cannot hold (NaN,
// infinite or absurdly large).
std::optional<int64_t> Nanometres(double metres) {
  const double nanometres = std::round(metres * 1e9);
  // 2^63 is exact in a double: the range is [-2^63, 2^63).
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(nanometres) || nanometres < -kLimit || nanometres >= kLimit) return std::nullopt;
  return static_cast<int64_t>(nanometres);
}

// Readout mode 1 as the two areas define it, worked out in 64 bits; nothing
// when one of its values does not fit the mode's 32-bit fields (areas near
// the ends of the 32-bit range).
std::optional<TClockModeStruc> ModeFromAreas(const Area& array, const Area& visible) {
  const int64_t prescanX = visible.ulx;
  const int64_t prescanY = visible.uly;
  const int64_t overscanX = int64_t{array.lrx} - visible.lrx;
  const int64_t overscanY = int64_t{array.lry} - visible.lry;
  const int64_t width = int64_t{array.lrx} - prescanX - overscanX;
  const int64_t height = int64_t{array.lry} - prescanY - overscanY;
  const auto fits = [](int64_t value) {
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
  };
  if (!fits(overscanX) || !fits(overscanY) || !fits(width) || !fits(height)) return std::nullopt;
  TClockModeStruc mode;
  mode.PixelsPrescanX = static_cast<int32_t>(prescanX);
  mode.PixelsPrescanY = static_cast<int32_t>(prescanY);
  mode.PixelsOverscanX = static_cast<int32_t>(overscanX);
  mode.PixelsOverscanY = static_cast<int32_t>(overscanY);
  mode.WidthPixels = static_cast<int32_t>(width);
  mode.HeightPixels = static_cast<int32_t>(height);
  return mode;
}

}  // namespace

void GetCCD_infos(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer) {
  TCCDStruc& record = driver.CCDRecord(ReadInteger(command, u"CCD#", 1, 2));
  const auto getModel = driver.LookUpFli<Fli::FLIGetModel>();
  const auto getArrayArea = driver.LookUpFli<Fli::FLIGetArrayArea>();
  const auto getVisibleArea = driver.LookUpFli<Fli::FLIGetVisibleArea>();
  const auto getPixelSize = driver.LookUpFli<Fli::FLIGetPixelSize>();
  // A function the library lacks is never called: the first one missing is
  // answered like a failed call, before anything is asked of the camera.
  if (!AllFliPresent(answer, {{getModel != nullptr, Fli::FLIGetModel},
                              {getArrayArea != nullptr, Fli::FLIGetArrayArea},
                              {getVisibleArea != nullptr, Fli::FLIGetVisibleArea},
                              {getPixelSize != nullptr, Fli::FLIGetPixelSize}}))
    return;
  const flidev_t device = driver.DevFLI.load();

  char model[kFliTextBufferSize] = {};
  if (getModel(device, model, kFliTextBufferSize) != 0) {
    AnswerFliFailure(answer, Fli::FLIGetModel, FliFailure::Failed);
    return;
  }
  const std::u16string modelText = Widen(std::string_view(model, strnlen(model, kFliTextBufferSize - 1)));

  Area array;
  Area visible;
  if (getArrayArea(device, &array.ulx, &array.uly, &array.lrx, &array.lry) != 0) {
    AnswerFliFailure(answer, Fli::FLIGetArrayArea, FliFailure::Failed);
    return;
  }
  if (getVisibleArea(device, &visible.ulx, &visible.uly, &visible.lrx, &visible.lry) != 0) {
    AnswerFliFailure(answer, Fli::FLIGetVisibleArea, FliFailure::Failed);
    return;
  }

  // Areas whose mode cannot be represented are answered as a failure of the
  // query that completed them; the record keeps its mode.
  const std::optional<TClockModeStruc> geometry = ModeFromAreas(array, visible);
  if (!geometry) {
    AnswerFliFailure(answer, Fli::FLIGetVisibleArea, FliFailure::Failed);
    return;
  }
  TClockModeStruc& mode = record.ClockMode(1);
  mode.PixelsPrescanX = geometry->PixelsPrescanX;
  mode.PixelsPrescanY = geometry->PixelsPrescanY;
  mode.PixelsOverscanX = geometry->PixelsOverscanX;
  mode.PixelsOverscanY = geometry->PixelsOverscanY;
  mode.WidthPixels = geometry->WidthPixels;
  mode.HeightPixels = geometry->HeightPixels;
  mode.ModeName = u"Standard readout mode";
  mode.SpeedReadout = 100;
  mode.NumberPorts = 1;
  mode.GainPort.assign(1, kGainPerPort);
  mode.BitPerPixels = 16;
  mode.HasWindowingCaps = true;
  mode.HasBinningCaps = true;
  mode.AllBinningPossible = true;

  double pixelX = 0.0;
  double pixelY = 0.0;
  if (getPixelSize(device, &pixelX, &pixelY) != 0) {
    AnswerFliFailure(answer, Fli::FLIGetPixelSize, FliFailure::Failed);
    return;
  }
  // A size that has no nanometre value is a failed query too.
  const std::optional<int64_t> sizeX = Nanometres(pixelX);
  const std::optional<int64_t> sizeY = Nanometres(pixelY);
  if (!sizeX || !sizeY) {
    AnswerFliFailure(answer, Fli::FLIGetPixelSize, FliFailure::Failed);
    return;
  }
  record.ClockModes = 1;
  // The record keeps what the answer reports.
  const int64_t pixelSizeX = *sizeX;
  const int64_t pixelSizeY = *sizeY;
  record.InfoCCD_NAME = modelText;
  record.InfoCCD_HasTDICaps = false;
  record.InfoCCD_HasRegulationTempCaps = true;
  record.InfoCCD_MaxExposureTime = 3600000;
  record.InfoCCD_IsGuidingCCD = false;
  record.InfoCCD_HasEmbeddedShutter = true;
  record.InfoCCD_IsColorCCD = false;
  record.InfoCCD_IsFrameTransferCCD = false;
  record.InfoCCD_PixelsSizeX = Saturated(pixelSizeX);
  record.InfoCCD_PixelsSizeY = Saturated(pixelSizeY);

  const std::u16string lines[] = {
      u"SUCCES",
      u"InfoCCD_NAME = " + record.InfoCCD_NAME,
      u"InfoCCD_HasTDICaps = " + BoolToText(record.InfoCCD_HasTDICaps),
      u"InfoCCD_HasRegulationTempCaps = " + BoolToText(record.InfoCCD_HasRegulationTempCaps),
      u"InfoCCD_ClockModes = 1",
      u"InfoCCD_MaxExposureTime = " + IntToStr(record.InfoCCD_MaxExposureTime),
      u"InfoCCD_IsGuidingCCD = " + BoolToText(record.InfoCCD_IsGuidingCCD),
      u"InfoCCD_HasEmbeddedShutter = " + BoolToText(record.InfoCCD_HasEmbeddedShutter),
      u"InfoCCD_IsColorCCD = " + BoolToText(record.InfoCCD_IsColorCCD),
      u"InfoCCD_IsFrameTransferCCD = " + BoolToText(record.InfoCCD_IsFrameTransferCCD),
      u"InfoCCD_PixelsSizeX = " + IntToStr(*sizeX),
      u"InfoCCD_PixelsSizeY = " + IntToStr(*sizeY),
      u"InfoCCD_Shutter_standalone_drivableCaps = " + BoolToText(true),
      u"InfoCCD_HasVideoCaps = " + BoolToText(false),
      u"InfoCCD_HasGPSDatation = " + BoolToText(false),
      u"InfoCCD_DontSwapPixelWordData = " + BoolToText(true),
      u"FLIGetArrayArea=" + AreaToText(array.ulx, array.uly, array.lrx, array.lry),
      u"FLIGetVisibleArea=" + AreaToText(visible.ulx, visible.uly, visible.lrx, visible.lry),
  };
  int line = 1;
  for (const auto& text : lines) SetAnswerLine(answer, line++, text);
  answer.LineCount = 18;
}

void GetClockModes(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer) {
  const int32_t index = ReadInteger(command, u"CCD#", 1, 2);
  TCCDStruc& record = driver.CCDRecord(index);
  const int32_t m = ReadInteger(command, u"ClockMode", 1, record.ClockModes);
  const TClockModeStruc& mode = record.ClockMode(m);
  const int32_t ports = mode.NumberPorts < 1 ? 0 : mode.NumberPorts;
  int line = 1;
  auto write = [&](const std::u16string& text) { SetAnswerLine(answer, line++, text); };
  write(u"SUCCES");
  write(u"ModeName = " + mode.ModeName);
  write(u"WidthPixels = " + IntToStr(mode.WidthPixels));
  write(u"HeightPixels = " + IntToStr(mode.HeightPixels));
  write(u"PixelsPrescanX = " + IntToStr(mode.PixelsPrescanX));
  write(u"PixelsPrescanY = " + IntToStr(mode.PixelsPrescanY));
  write(u"PixelsOverscanX = " + IntToStr(mode.PixelsOverscanX));
  write(u"PixelsOverscanY = " + IntToStr(mode.PixelsOverscanY));
  write(u"SpeedReadout = " + IntToStr(mode.SpeedReadout));
  write(u"NumberPorts = 1");
  for (int32_t k = 1; k <= ports; ++k) {
    const size_t port = static_cast<size_t>(k - 1);
    write(u"GainPort" + IntToStr(k) + u" = " +
          IntToStr(port < mode.GainPort.size() ? mode.GainPort[port] : kGainPerPort));
  }
  write(u"BitPerPixels = " + IntToStr(mode.BitPerPixels));
  write(u"HasWindowingCaps = " + BoolToText(mode.HasWindowingCaps));
  write(u"HasBinningCaps = " + BoolToText(mode.HasBinningCaps));
  write(u"AllBinningPossible = " + BoolToText(mode.AllBinningPossible));
  answer.LineCount = 14 + ports;
}

}  // namespace ambrel
