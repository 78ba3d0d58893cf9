#include "tools/CaptureSession.h"

#include "timing/JulianDate.h"
#include "tools/PixelBuffer.h"
#include "tools/Text.h"

#include <cmath>
#include <cstdio>
#include <thread>

namespace ambrel::tools {

using hostkit::Exchange;

namespace {

using Clock = std::chrono::steady_clock;

constexpr char16_t kSignatureLine[] = u"0x414D4252";
constexpr std::chrono::milliseconds kCoolingPollInterval{1000};

std::u16string Number(int64_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

std::u16string RealNumber(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", value);
  return FromUtf8(text);
}

std::u16string Parameter(std::u16string_view key, std::u16string value) {
  return std::u16string(key) + u"=" + value;
}

std::string CommandName(const Exchange& exchange) {
  return exchange.command.empty() ? std::string() : ToUtf8(exchange.command.front());
}

[[noreturn]] void Fail(const Exchange& exchange) {
  throw CaptureFailure(CommandName(exchange) + " failed: " + ToUtf8(exchange.FailureText()));
}

[[noreturn]] void FailWith(const Exchange& exchange, const std::string& reason) {
  throw CaptureFailure(CommandName(exchange) + ": " + reason);
}

int IntegerValue(const Exchange& exchange, std::u16string_view key) {
  const std::optional<std::u16string> text = exchange.Value(key);
  const std::optional<int64_t> value = text ? ParseInteger(*text) : std::nullopt;
  if (!value) FailWith(exchange, "the answer has no integer " + ToUtf8(key) + " line");
  return static_cast<int>(*value);
}

double RealValue(const Exchange& exchange, std::u16string_view key) {
  const std::optional<std::u16string> text = exchange.Value(key);
  const std::optional<double> value = text ? ParseReal(*text) : std::nullopt;
  if (!value) FailWith(exchange, "the answer has no number " + ToUtf8(key) + " line");
  return *value;
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

std::string Degrees(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f C", value);
  return text;
}

}  // namespace

int FrameWidth(const Window& window, int binX) { return (window.x2 - window.x1 + 1) / binX; }
int FrameHeight(const Window& window, int binY) { return (window.y2 - window.y1 + 1) / binY; }

Exchange CaptureSession::Send(std::vector<std::u16string> lines) {
  Exchange exchange = plugin_.Run(std::move(lines));
  if (trace_) trace_->Write(exchange);
  return exchange;
}

Exchange CaptureSession::Expect(std::vector<std::u16string> lines) {
  Exchange exchange = Send(std::move(lines));
  if (!exchange.Succeeded()) Fail(exchange);
  return exchange;
}

std::u16string CaptureSession::Ccd() const { return Parameter(u"CCD#", Number(ccd_)); }

void CaptureSession::Identify(CameraDescription& camera) {
  camera.identity = plugin_.Identity();
  if (!trace_) return;
  Exchange record;
  record.lines = {u"DescriptionDLL=" + camera.identity.description,
                  u"TypeDLL=" + Number(camera.identity.type),
                  u"AuthorDLL=" + camera.identity.author,
                  u"NameDLL=" + camera.identity.name,
                  u"VersionDLL=" + camera.identity.version,
                  u"DateDLL=" + camera.identity.date};
  record.lineCount = static_cast<int32_t>(record.lines.size());
  trace_->Verbatim("@ReturnDLLinfos");
  trace_->WriteAnswer(record);
}

void CaptureSession::FindDriver(CameraDescription& camera) {
  const Exchange driver = Expect({u"GetDriverCCD_DLLinfos"});
  if (driver.Line(2).rfind(u"Warning", 0) == 0) FailWith(driver, ToUtf8(driver.Line(2)));
  if (driver.Value(u"SignatureDLL") != std::u16string(kSignatureLine)) {
    FailWith(driver, "not the Ambrel plug-in: its signature line reads \"" +
                         ToUtf8(driver.Line(3)) + "\"");
  }
  camera.systemName = driver.Value(u"SystemName").value_or(u"");
}

void CaptureSession::Open(const CapturePlan& plan, CameraDescription& camera) {
  const Exchange open =
      Expect({u"OPEN_Driver", Parameter(u"ParamSetup1", plan.highSpeed ? u"TRUE" : u"FALSE")});
  camera.hardwareRevision = open.Value(u"Hardware revision").value_or(u"?");
  camera.firmwareRevision = open.Value(u"Firmware revision").value_or(u"?");
}

void CaptureSession::Describe(CameraDescription& camera) {
  const Exchange infos = Expect({u"GetCCD_infos", Ccd()});
  camera.model = infos.Value(u"InfoCCD_NAME").value_or(u"");
  camera.pixelSizeXNm = RealValue(infos, u"InfoCCD_PixelsSizeX");
  camera.pixelSizeYNm = RealValue(infos, u"InfoCCD_PixelsSizeY");

  const Exchange modes = Expect({u"GetClockModes", Ccd(), u"ClockMode=1"});
  ReadoutMode& mode = camera.mode;
  mode.name = modes.Value(u"ModeName").value_or(u"");
  mode.width = IntegerValue(modes, u"WidthPixels");
  mode.height = IntegerValue(modes, u"HeightPixels");
  mode.prescanX = IntegerValue(modes, u"PixelsPrescanX");
  mode.prescanY = IntegerValue(modes, u"PixelsPrescanY");
  mode.overscanX = IntegerValue(modes, u"PixelsOverscanX");
  mode.overscanY = IntegerValue(modes, u"PixelsOverscanY");
}

double CaptureSession::ReadTemperature() {
  return RealValue(Expect({u"GetCCD_tempe", Ccd()}), u"Temperature");
}

void CaptureSession::Cool(const CapturePlan& plan) {
  const double setPoint = *plan.setPoint;
  Expect({u"SetCCD_tempe", Ccd(), Parameter(u"Temperature", RealNumber(setPoint))});
  const Clock::time_point deadline = Clock::now() + plan.coolingTimeout;
  while (true) {
    const double temperature = ReadTemperature();
    progress_.Cooling(temperature, setPoint);
    if (std::fabs(temperature - setPoint) <= plan.tolerance) break;
    if (Clock::now() >= deadline) {
      progress_.EndBar();
      throw CaptureFailure("cooling: the sensor is at " + Degrees(temperature) +
                           " after " + std::to_string(Seconds(plan.coolingTimeout)) +
                           " s, not within " + Degrees(plan.tolerance) + " of " + Degrees(setPoint));
    }
    std::this_thread::sleep_for(kCoolingPollInterval);
  }
  progress_.EndBar();
}

void CaptureSession::Expose(const CapturePlan& plan, const Window& window) {
  Expect({u"InitExposure", Ccd(), u"ClockMode=1", Parameter(u"Exposure", Number(plan.exposureMs)),
          Parameter(u"BinningX", Number(plan.binX)), Parameter(u"BinningY", Number(plan.binY)),
          Parameter(u"X2", Number(window.x2)), Parameter(u"X1", Number(window.x1)),
          Parameter(u"Y2", Number(window.y2)), Parameter(u"Y1", Number(window.y1)),
          Parameter(u"ShutterOpen", plan.dark ? u"0" : u"1")});
}

void CaptureSession::WaitForExposure(const CapturePlan& plan) {
  const Clock::time_point start = Clock::now();
  const std::chrono::milliseconds exposure(plan.exposureMs);
  const Clock::time_point deadline = start + exposure + plan.timeout;
  const double total = Seconds(exposure);
  while (true) {
    const Exchange status = Expect({u"CCDStatus", Ccd()});
    const std::u16string state = status.Line(2);
    if (state == u"EXPOSURE_COMPLETED") break;
    if (state != u"EXPOSURE_PENDING") FailWith(status, "unexpected status \"" + ToUtf8(state) + "\"");
    progress_.Exposure(total - Seconds(Clock::now() - start), total);
    if (Clock::now() >= deadline) {
      progress_.EndBar();
      Send({u"AbortExposure", Ccd()});
      FailWith(status, "the exposure has not completed " + std::to_string(Seconds(plan.timeout)) +
                           " s after its time; aborted");
    }
    std::this_thread::sleep_for(plan.pollInterval);
  }
  progress_.Exposure(0.0, total);
  progress_.EndBar();
}

void CaptureSession::ReadOut(const CapturePlan& plan, Capture& capture,
                             std::unique_ptr<PixelBuffer>& owner) {
  Image& image = capture.image;
  image.width = FrameWidth(capture.window, plan.binX);
  image.height = FrameHeight(capture.window, plan.binY);
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  owner = std::make_unique<PixelBuffer>(pixels);
  const PixelBuffer& buffer = *owner;
  if (trace_) trace_->Verbatim("@buffer " + std::to_string(pixels));

  const Exchange start =
      Expect({u"StartReadoutCCD", Ccd(), Parameter(u"ImageAddress", Number(buffer.Address()))});
  const double julianDate = RealValue(start, u"TimeStamp");
  const std::optional<platform::UtcTime> instant = UtcFromJulianDate(julianDate);

  const Clock::time_point deadline = Clock::now() + plan.timeout;
  while (true) {
    const Exchange status = Expect({u"CCDStatus", Ccd()});
    const std::u16string state = status.Line(2);
    if (state == u"READOUT_COMPLETED") break;
    if (state != u"READOUT_in_PROGRESS") FailWith(status, "unexpected status \"" + ToUtf8(state) + "\"");
    if (const auto progression = status.Value(u"ReadoutProgression")) {
      if (const auto percent = ParseInteger(*progression)) progress_.Readout(static_cast<int>(*percent));
    }
    if (Clock::now() >= deadline) {
      progress_.EndBar();
      FailWith(status, "the readout has not completed within " + std::to_string(Seconds(plan.timeout)) + " s");
    }
    std::this_thread::sleep_for(plan.pollInterval);
  }
  progress_.Readout(100);
  progress_.EndBar();
  image.pixels.assign(buffer.Data(), buffer.Data() + pixels);

  if (!instant) FailWith(start, "the time stamp " + ToUtf8(start.Value(u"TimeStamp").value_or(u"")) + " is no date");
  capture.facts.julianDate = julianDate;
  capture.facts.dateObs = IsoText(*instant);
}

std::optional<std::string> CaptureSession::Close() {
  const Exchange close = Send({u"CLOSE_Driver"});
  if (close.Succeeded()) return std::nullopt;
  return "CLOSE_Driver failed: " + ToUtf8(close.FailureText());
}

Capture CaptureSession::Take(const CapturePlan& plan) {
  ccd_ = plan.ccd;
  Capture capture;
  // The plug-in's readout thread writes it until the readout completes or
  // "CLOSE_Driver" has waited for it: it outlives both.
  std::unique_ptr<PixelBuffer> buffer;
  Identify(capture.camera);
  // "GetDriverCCD_DLLinfos" loads the camera library, even when it then
  // fails: from there on "CLOSE_Driver" goes out on every way out.
  try {
    FindDriver(capture.camera);
    Open(plan, capture.camera);
    Describe(capture.camera);
    const ReadoutMode& mode = capture.camera.mode;
    capture.window = plan.window.value_or(Window{mode.prescanX + 1, mode.prescanY + 1,
                                                 mode.prescanX + mode.width, mode.prescanY + mode.height});
    if (FrameWidth(capture.window, plan.binX) <= 0 || FrameHeight(capture.window, plan.binY) <= 0)
      throw CaptureFailure("the window with this binning holds no pixel");
    if (plan.setPoint) Cool(plan);
    capture.facts.ccdTemperature = ReadTemperature();
    capture.facts.setPoint = plan.setPoint;
    Expose(plan, capture.window);
    WaitForExposure(plan);
    ReadOut(plan, capture, buffer);
  } catch (...) {
    progress_.EndBar();
    Close();
    throw;
  }
  capture.closeFailure = Close();

  FrameFacts& facts = capture.facts;
  facts.exposureSeconds = plan.exposureMs / 1000.0;
  facts.dark = plan.dark;
  facts.binX = plan.binX;
  facts.binY = plan.binY;
  facts.originX = (capture.window.x1 - 1) / plan.binX;
  facts.originY = (capture.window.y1 - 1) / plan.binY;
  facts.pixelSizeX = capture.camera.pixelSizeXNm / 1000.0 * plan.binX;
  facts.pixelSizeY = capture.camera.pixelSizeYNm / 1000.0 * plan.binY;
  facts.instrument = ToUtf8(capture.camera.model);
  return capture;
}

}  // namespace ambrel::tools
