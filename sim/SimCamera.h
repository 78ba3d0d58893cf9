// The simulated camera behind an open handle: readout modes, description,
// exposure settings and clock, the frame being read out, cooler and shutter.
// Each operation returns the camera library's result code. Guarded by the
// Simulator's lock; time-dependent operations take the current time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "sim/SimConfig.h"
#include "sim/SimCooler.h"
#include "sim/SimScene.h"

namespace ambrel::sim {

class SimCamera {
public:
  using Clock = std::chrono::steady_clock;

  explicit SimCamera(const SimConfig& config) : config_(&config) {}

  // Back to the power-on state of the configuration. The scene stays.
  void Reset(Clock::time_point now);
  // What later frames show: the test pattern or a sky over the configured
  // visible area.
  void SetScene(const SceneChoice& choice);
  // The cooler starts over from the configured start temperature and rate.
  void RestartCooler(Clock::time_point now);
  // Mode 0 becomes the current mode (after the mode list changed).
  void ResetMode() { mode_ = 0; }

  int32_t ModeName(int32_t mode, char* buffer, uint32_t length) const;
  int32_t Mode(int32_t* mode) const;
  int32_t SetMode(int32_t mode);
  int32_t Model(char* buffer, uint32_t length) const;
  static int32_t GetArea(const Area& area, int32_t* ulx, int32_t* uly, int32_t* lrx, int32_t* lry);
  int32_t PixelSize(double* x, double* y) const;

  int32_t SetExposureTime(int32_t milliseconds);
  int32_t SetHBin(int32_t factor) { return SetBinning(factor, hbin_); }
  int32_t SetVBin(int32_t factor) { return SetBinning(factor, vbin_); }
  int32_t SetImageArea(const Area& area);
  // The camera takes any flush count from 0 and both frame types. Neither
  // changes the test pattern; in the sky scene a dark frame shows no light.
  static int32_t SetNFlushes(int32_t flushes);
  int32_t SetFrameType(int32_t frameType);
  int32_t ExposeFrame(Clock::time_point now);
  int32_t ExposureStatus(int32_t* timeLeft, Clock::time_point now) const;
  int32_t CancelExposure();
  int32_t GrabRow(void* buffer, uint32_t width);

  int32_t Temperature(double* temperature, Clock::time_point now);
  int32_t SetTemperature(double setPoint, Clock::time_point now);
  int32_t ControlShutter(int32_t shutter);

  int32_t FrameNumber() const { return frame_.number; }
  int32_t RowsGrabbed() const { return frame_.rowsRead; }
  bool ShutterOpen() const { return shutterOpen_; }
  double SetPoint() const { return cooler_.Target(); }
  int32_t CurrentMode() const { return mode_; }

  // A text into a caller's buffer of `length` bytes, cut to fit and always
  // terminated; kSimErrInvalid for a null buffer or a zero length.
  static int32_t CopyText(const std::string& text, char* buffer, uint32_t length);

private:
  // One exposed frame: its number and the geometry in force when it started.
  struct Frame {
    int32_t number = 0;
    Area area;
    int32_t hbin = 1;
    int32_t vbin = 1;
    int32_t rowsRead = 0;
    bool readable = false;
    SkyExposure conditions;
    int32_t Columns() const { return area.lrx > area.ulx ? area.lrx - area.ulx : 0; }
    int32_t Rows() const { return area.lry > area.uly ? area.lry - area.uly : 0; }
  };

  int32_t SetBinning(int32_t factor, int32_t& target) const;
  void FillSkyRow(uint16_t* pixels, uint32_t width) const;

  const SimConfig* config_;
  int32_t mode_ = 0;
  int32_t exposureMs_ = 0;
  int32_t hbin_ = 1;
  int32_t vbin_ = 1;
  Area imageArea_;
  bool exposing_ = false;
  int32_t frameExposureMs_ = 0;
  Clock::time_point exposureStart_{};
  Frame frame_;
  Cooler cooler_;
  bool shutterOpen_ = false;
  int32_t frameType_ = 0;
  std::shared_ptr<const SkyScene> sky_;  // none: the test pattern
};

}  // namespace ambrel::sim
