/*
 * Asks the plug-in about one camera and gathers the answers into a CameraDescription. One
 * GetCCD_infos exchange fills the camera's own fields and the mode count, which then bounds a loop
 * of GetClockModes exchanges, one per mode. A failed exchange or an unusable mode throws, so the
 * caller gets a whole description or none.
 */
#include "hostkit/CameraDescription.h"

#include "hostkit/Commands.h"

#include <algorithm>

namespace ambrel::hostkit {

namespace {

// A missing key, or any text other than exactly TRUE, reads as false.
bool Flag(const Exchange& exchange, std::u16string_view key) { return exchange.Value(key).value_or(u"") == u"TRUE"; }

Exchange Expect(const AskPlugin& ask, std::vector<std::u16string> lines) {
  Exchange exchange = ask(std::move(lines));
  if (!exchange.Succeeded()) throw DescriptionError(exchange.FailureReport());
  return exchange;
}

ReadoutMode ModeOf(const Exchange& clock, int number) {
  const std::optional<ReadoutGeometry> geometry = ReadoutGeometryOf(clock);
  // A width of 0 is refused like a missing geometry, so a mode that is returned has a positive
  // width and height.
  if (!geometry || geometry->width <= 0 || geometry->height <= 0)
    throw DescriptionError("GetClockModes: mode " + std::to_string(number) + " describes no visible area");
  ReadoutMode mode;
  static_cast<ReadoutGeometry&>(mode) = *geometry;
  mode.name = clock.Value(u"ModeName").value_or(u"");
  mode.bitsPerPixel = static_cast<int>(clock.Integer(u"BitPerPixels").value_or(16));
  mode.binning = Flag(clock, u"HasBinningCaps");
  mode.anyBinning = Flag(clock, u"AllBinningPossible");
  return mode;
}

}  // namespace

CameraDescription ReadCameraDescription(const AskPlugin& ask, int ccd, ModesToRead modes) {
  const Exchange infos = Expect(ask, {u"GetCCD_infos", CcdParameter(ccd)});
  CameraDescription description;
  description.model = infos.Value(u"InfoCCD_NAME").value_or(u"");
  description.pixelSizeXNm = infos.Real(u"InfoCCD_PixelsSizeX");
  description.pixelSizeYNm = infos.Real(u"InfoCCD_PixelsSizeY");
  description.maxExposureMs = infos.Real(u"InfoCCD_MaxExposureTime").value_or(0);
  description.canCool = Flag(infos, u"InfoCCD_HasRegulationTempCaps");
  description.hasShutter = Flag(infos, u"InfoCCD_HasEmbeddedShutter");
  description.isColor = Flag(infos, u"InfoCCD_IsColorCCD");
  // A missing, zero or negative count becomes 1, so mode 1 is still asked for.
  description.modeCount = static_cast<int>(std::max<int64_t>(1, infos.Integer(u"InfoCCD_ClockModes").value_or(1)));
  const int last = modes == ModesToRead::All ? description.modeCount : 1;
  for (int m = 1; m <= last; ++m) {
    const Exchange clock = Expect(ask, {u"GetClockModes", CcdParameter(ccd), Parameter(u"ClockMode", m)});
    description.modes.push_back(ModeOf(clock, m));
  }
  return description;
}

}  // namespace ambrel::hostkit
