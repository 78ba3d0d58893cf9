/*
 * Simulates the camera by keeping the current settings apart from the frame being read.
 * ExposeFrame copies geometry, exposure time and frame type into a new frame, and GrabRow works
 * from that copy, so later setting changes wait for the next exposure. Operations check their
 * arguments before changing anything, so a refused call leaves the state as it was. The
 * configuration is read through a pointer at each use: it must outlive the camera, and changes to
 * it take effect without a reset.
 */
#include "sim/SimCamera.h"

#include <cmath>
#include <cstring>

#include "camera/VendorApi.h"
#include "sim/SimControl.h"

namespace ambrel::sim {

void SimCamera::Reset(Clock::time_point now) {
  // The scene is moved out first because the assignment below replaces every member, sky_
  // included.
  std::shared_ptr<const SkyScene> sky = std::move(sky_);
  *this = SimCamera(*config_);
  sky_ = std::move(sky);
  // The new cooler knows nothing of the configuration until it is restarted with it.
  RestartCooler(now);
}

void SimCamera::SetScene(const SceneChoice& choice) {
  if (choice.kind == SceneKind::Sky)
    sky_ = std::make_shared<const SkyScene>(choice.seed, config_->visibleArea, choice.flat);
  else
    sky_.reset();
}

void SimCamera::RestartCooler(Clock::time_point now) {
  cooler_.Restart(config_->coolerStart, config_->coolerRate, now);
}

int32_t SimCamera::CopyText(const std::string& text, char* buffer, uint32_t length) {
  if (buffer == nullptr || length == 0) return kSimErrInvalid;
  // Leaves one byte for the terminator: a five-character text is copied whole into six bytes but
  // cut to four in a buffer of five.
  const std::size_t count = text.size() < length ? text.size() : length - 1;
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return 0;
}

int32_t SimCamera::ModeName(int32_t mode, char* buffer, uint32_t length) const {
  if (mode < 0 || mode >= static_cast<int32_t>(config_->cameraModes.size())) return kSimErrInvalid;
  return CopyText(config_->cameraModes[static_cast<std::size_t>(mode)], buffer, length);
}

int32_t SimCamera::Mode(int32_t* mode) const {
  if (mode == nullptr) return kSimErrInvalid;
  *mode = mode_;
  return 0;
}

int32_t SimCamera::SetMode(int32_t mode) {
  if (mode < 0 || mode >= static_cast<int32_t>(config_->cameraModes.size())) return kSimErrInvalid;
  mode_ = mode;
  return 0;
}

int32_t SimCamera::Model(char* buffer, uint32_t length) const {
  return CopyText(config_->model, buffer, length);
}

int32_t SimCamera::GetArea(const Area& area, int32_t* ulx, int32_t* uly, int32_t* lrx,
                           int32_t* lry) {
  if (ulx == nullptr || uly == nullptr || lrx == nullptr || lry == nullptr) return kSimErrInvalid;
  *ulx = area.ulx;
  *uly = area.uly;
  *lrx = area.lrx;
  *lry = area.lry;
  return 0;
}

int32_t SimCamera::PixelSize(double* x, double* y) const {
  if (x == nullptr || y == nullptr) return kSimErrInvalid;
  *x = config_->pixelSizeX;
  *y = config_->pixelSizeY;
  return 0;
}

int32_t SimCamera::SetExposureTime(int32_t milliseconds) {
  if (milliseconds < 0) return kSimErrInvalid;
  exposureMs_ = milliseconds;
  return 0;
}

// Can be const although it changes a setting: target is hbin_ or vbin_, handed in by SetHBin or
// SetVBin.
int32_t SimCamera::SetBinning(int32_t factor, int32_t& target) const {
  if (factor < 1 || factor > config_->maxBinning) return kSimErrInvalid;
  target = factor;
  return 0;
}

int32_t SimCamera::SetImageArea(const Area& area) {
  // Any rectangle is accepted; an empty or inverted one yields a frame with no columns or no rows.
  imageArea_ = area;
  return 0;
}

int32_t SimCamera::SetNFlushes(int32_t flushes) {
  if (flushes < 0) return kSimErrInvalid;
  // The count is checked but not stored, since nothing in the simulation depends on it.
  return 0;
}

int32_t SimCamera::SetFrameType(int32_t frameType) {
  if (frameType != kFliFrameNormal && frameType != kFliFrameDark) return kSimErrInvalid;
  frameType_ = frameType;
  return 0;
}

int32_t SimCamera::ExposeFrame(Clock::time_point now) {
  exposing_ = true;
  // Kept separately so that SetExposureTime during an exposure does not alter the time left of the
  // running one.
  frameExposureMs_ = exposureMs_;
  exposureStart_ = now;
  Frame next;
  // Numbering continues from the previous frame, even a cancelled one, while the row counter
  // starts again at 0. Unread rows of the old frame are lost.
  next.number = frame_.number + 1;
  next.area = imageArea_;
  next.hbin = hbin_;
  next.vbin = vbin_;
  next.readable = true;
  next.conditions.frameNumber = next.number;
  next.conditions.seconds = exposureMs_ / 1000.0;
  // Fixes the sensor temperature at the start of the exposure; the test pattern has no use for it.
  if (sky_) next.conditions.temperature = cooler_.Temperature(now);
  next.conditions.dark = frameType_ == kFliFrameDark;
  frame_ = next;
  return 0;
}

int32_t SimCamera::ExposureStatus(int32_t* timeLeft, Clock::time_point now) const {
  if (timeLeft == nullptr) return kSimErrInvalid;
  // exposing_ stays set after the time has run out, until CancelExposure or Reset, so the last
  // branch has to stop at 0.
  if (!exposing_) {
    *timeLeft = 0;
  } else if (config_->holdExposure) {
    *timeLeft = kSimHeldTimeLeftMs;
  } else {
    const double elapsed = std::chrono::duration<double, std::milli>(now - exposureStart_).count();
    // Rounding up keeps 0 for an exposure that is really over: 100 ms with 40.3 ms elapsed leaves
    // 59.7, reported as 60.
    const double left = static_cast<double>(frameExposureMs_) - elapsed;
    *timeLeft = left > 0 ? static_cast<int32_t>(std::ceil(left)) : 0;
  }
  return 0;
}

int32_t SimCamera::CancelExposure() {
  exposing_ = false;
  // Makes further GrabRow calls return kSimErrNoData, even if rows were left.
  frame_.readable = false;
  return 0;
}

int32_t SimCamera::GrabRow(void* buffer, uint32_t width) {
  // A null buffer is accepted for width 0, and such a call still moves on to the next row.
  if (buffer == nullptr && width > 0) return kSimErrInvalid;
  if (!frame_.readable || frame_.rowsRead >= frame_.Rows()) return kSimErrNoData;
  auto* pixels = static_cast<uint16_t*>(buffer);
  if (sky_) {
    FillSkyRow(pixels, width);
    ++frame_.rowsRead;
    return 0;
  }
  const uint32_t columns = static_cast<uint32_t>(frame_.Columns());
  // The pattern only depends on coordinates modulo 65536, so sums past the
  // 32-bit range may wrap.
  const auto y =
      static_cast<int32_t>(int64_t{frame_.area.uly} + int64_t{frame_.rowsRead} * frame_.vbin);
  for (uint32_t c = 0; c < width; ++c) {
    // Computed in 64 bits so that large coordinates cannot overflow a signed 32-bit sum. With ulx
    // 100 and hbin 2, column 3 is sensor column 106.
    const auto x = static_cast<int32_t>(int64_t{frame_.area.ulx} + int64_t{c} * frame_.hbin);
    pixels[c] = c < columns ? SimPatternPixel(frame_.number, x, y) : 0;
  }
  // Advances only after the row is filled, because y above is derived from the old count.
  ++frame_.rowsRead;
  return 0;
}

void SimCamera::FillSkyRow(uint16_t* pixels, uint32_t width) const {
  const uint32_t columns = static_cast<uint32_t>(frame_.Columns());
  SkyRow row;
  row.x = frame_.area.ulx;
  row.y = static_cast<int32_t>(int64_t{frame_.area.uly} + int64_t{frame_.rowsRead} * frame_.vbin);
  row.hbin = frame_.hbin;
  row.vbin = frame_.vbin;
  // Limits the scene to the frame's own columns: a width of 12 on a 10-column frame takes 10
  // pixels from the sky and 2 zeros from the loop below.
  row.count = width < columns ? width : columns;
  sky_->FillRow(frame_.conditions, row, pixels);
  for (uint32_t c = row.count; c < width; ++c) pixels[c] = 0;
}

int32_t SimCamera::Temperature(double* temperature, Clock::time_point now) {
  if (temperature == nullptr) return kSimErrInvalid;
  *temperature = cooler_.Temperature(now);
  return 0;
}

int32_t SimCamera::SetTemperature(double setPoint, Clock::time_point now) {
  // NaN and infinities are turned away before they can reach the cooler's calculation.
  if (!std::isfinite(setPoint)) return kSimErrInvalid;
  cooler_.SetTarget(setPoint, now);
  return 0;
}

int32_t SimCamera::ControlShutter(int32_t shutter) {
  if (shutter != kFliShutterOpen && shutter != kFliShutterClose) return kSimErrInvalid;
  // Only recorded for ShutterOpen; whether a frame is dark follows from frameType_.
  shutterOpen_ = shutter == kFliShutterOpen;
  return 0;
}

}  // namespace ambrel::sim
