#include "tools/CaptureSession.h"

#include "hostkit/CalendarTime.h"
#include "hostkit/Commands.h"
#include "hostkit/CoolingRamp.h"
#include "hostkit/FrameRequest.h"
#include "hostkit/ReadoutBuffer.h"
#include "hostkit/StopSignal.h"
#include "tools/PixelBuffer.h"
#include "tools/PixelRecord.h"
#include "tools/StatusPoll.h"
#include "tools/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace ambrel::tools {

using hostkit::Exchange;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kInterruptPoll{20};
// The trial exposure of TryFrameSettings(): long enough that the abort
// always finds it pending.
constexpr int32_t kTrialExposureMs = 60000;

// Buffers that a readout may still write after every close failed: kept
// until the program ends (a global's, so no leak check reports them).
std::vector<std::unique_ptr<PixelBuffer>>& KeptBuffers() {
  static auto* kept = new std::vector<std::unique_ptr<PixelBuffer>>();
  return *kept;
}

using hostkit::Parameter;

std::string CommandName(const Exchange& exchange) {
  return exchange.command.empty() ? std::string() : ToUtf8(exchange.command.front());
}

[[noreturn]] void Fail(const Exchange& exchange) { throw CaptureFailure(exchange.FailureReport()); }

[[noreturn]] void FailWith(const Exchange& exchange, const std::string& reason) {
  throw CaptureFailure(CommandName(exchange) + ": " + reason);
}

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

std::string Shown(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

int RowsDelivered(const Image& image) { return hostkit::RowsWritten(image.pixels.data(), image.width, image.height); }


CaptureSession::~CaptureSession() {
  try {
    Close();
  } catch (...) {
  }
}

void CaptureSession::GenerateInterruptsAt(std::vector<std::string> phases) { stops_.GenerateAt(std::move(phases)); }

Exchange CaptureSession::Send(std::vector<std::u16string> lines) { return connection_.Send(std::move(lines)); }

Exchange CaptureSession::Expect(std::vector<std::u16string> lines) { return connection_.Expect(std::move(lines)); }

std::u16string CaptureSession::Ccd() const { return hostkit::CcdParameter(plan_.ccd); }

void CaptureSession::ChooseWindow() {
  const hostkit::FrameRequest request{plan_.window, hostkit::Binning{plan_.binX, plan_.binY}, plan_.readoutOrigin};
  const hostkit::FrameCheck check = request.validate(connection_.Camera().Mode());
  if (check.verdict == hostkit::FrameVerdict::Invalid) {
    // A binning that leaves no pixel is no fault of the window's.
    const bool binningAlone = check.reason.rfind("the window with binning", 0) == 0;
    throw CaptureFailure((binningAlone ? std::string() : "--window: ") + check.reason);
  }
  // Said once for each window and binning that the plug-in reads short.
  if (check.verdict == hostkit::FrameVerdict::Adjusted && adjustmentsNoted_.insert(check.reason).second)
    notes.push_back("--window: " + check.reason);
  window_ = check.readout;
}

void CaptureSession::Open(const CapturePlan& plan) {
  plan_ = plan;
  connection_.Open(plan_.ccd, plan_.highSpeed);
  ChooseWindow();
  cooling_.emplace([this](std::vector<std::u16string> lines) { return Send(std::move(lines)); }, plan_.ccd,
                   plan_.cooling, progress_, stops_);
  cooling_->ReadAmbient();
}

void CaptureSession::Cool() { cooling_->Cool(); }

std::optional<std::string> CaptureSession::WarmUp() { return cooling_->WarmUp(); }

double CaptureSession::ReadTemperature() { return cooling_->ReadTemperature(); }

void CaptureSession::Pause(std::chrono::milliseconds delay) {
  const Clock::time_point end = Clock::now() + delay;
  while (Clock::now() < end) {
    if (stops_.Level(SessionPhase::Delay) > 0) throw SessionInterrupted("between frames");
    std::this_thread::sleep_for(std::min<Clock::duration>(kInterruptPoll, end - Clock::now()));
  }
}

hostkit::ExposureRequest CaptureSession::ExposureOf(int64_t milliseconds, bool shutterOpen) const {
  hostkit::ExposureRequest request;
  request.ccd = plan_.ccd;
  request.milliseconds = milliseconds;
  request.binning = hostkit::Binning{plan_.binX, plan_.binY};
  request.window = window_;
  request.shutterOpen = shutterOpen;
  return request;
}

void CaptureSession::Expose() {
  Expect(hostkit::ExposureCommand(ExposureOf(plan_.exposureMs, ShutterOpens(plan_.type))));
}

void CaptureSession::WaitForExposure() {
  const Clock::time_point start = Clock::now();
  const std::chrono::milliseconds exposure(plan_.exposureMs);
  const Clock::time_point deadline = start + exposure + plan_.timeout;
  const double total = Seconds(exposure);
  StatusPoll poll(connection_.Plugin(), trace_, plan_.ccd, u"EXPOSURE_COMPLETED");
  while (true) {
    const Exchange status = poll.Next();
    if (!status.Succeeded()) {
      poll.End(false);
      Fail(status);
    }
    const std::optional<hostkit::CameraStatus> reported = status.Status();
    if (reported == hostkit::CameraStatus::ExposureCompleted) break;
    if (reported != hostkit::CameraStatus::ExposurePending) {
      poll.End(false);
      FailWith(status, "unexpected status \"" + ToUtf8(status.Line(2)) + "\"");
    }
    progress_.Exposure(total - Seconds(Clock::now() - start), total);
    if (stops_.Level(SessionPhase::Exposure) > 0) {
      progress_.EndBar();
      poll.End(false);
      Send({u"AbortExposure", Ccd()});
      throw SessionInterrupted("during the exposure; the exposure was aborted");
    }
    if (Clock::now() >= deadline) {
      progress_.EndBar();
      poll.End(false);
      Send({u"AbortExposure", Ccd()});
      FailWith(status, "the exposure has not completed " + Shown(Seconds(plan_.timeout)) + " s after its time; aborted");
    }
    std::this_thread::sleep_for(plan_.pollInterval);
  }
  poll.End(true);
  progress_.Exposure(0.0, total);
  progress_.EndBar();
}

void CaptureSession::ReadOut(Frame& frame, std::unique_ptr<PixelBuffer>& owner) {
  Image& image = frame.image;
  image.width = FrameWidth(frame.window, plan_.binX);
  image.height = FrameHeight(frame.window, plan_.binY);
  const std::size_t pixels = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  owner = std::make_unique<PixelBuffer>(pixels);
  PixelBuffer& buffer = *owner;
  hostkit::FillUnwritten(buffer.Data(), pixels);
  if (trace_) trace_->Verbatim("@buffer " + std::to_string(pixels));

  std::string& failure = frame.facts.failure;
  readoutEnded_ = false;
  const Exchange start = Send(hostkit::ReadoutCommand(plan_.ccd, static_cast<uint64_t>(buffer.Address())));
  if (!start.Succeeded()) {
    // The plug-in may have begun before it failed: the close tells.
    failure = start.FailureReport();
    image.pixels.assign(pixels, 0);
    return;
  }
  const std::optional<std::u16string> stamp = start.Value(u"TimeStamp");
  const double julianDate = stamp ? ParseReal(*stamp).value_or(0.0) : 0.0;
  const std::optional<platform::UtcTime> instant = hostkit::UtcFromJulianDate(julianDate);

  const Clock::time_point deadline = Clock::now() + plan_.timeout;
  StatusPoll poll(connection_.Plugin(), trace_, plan_.ccd, u"READOUT_COMPLETED");
  int lastPercent = 0;
  bool interrupted = false;
  while (true) {
    const Exchange& status = poll.Next();
    if (!status.Succeeded()) {
      failure = "CCDStatus failed during the readout: " + ToUtf8(status.FailureText());
      break;
    }
    const std::optional<hostkit::CameraStatus> reported = status.Status();
    if (reported == hostkit::CameraStatus::ReadoutCompleted) {
      readoutEnded_ = true;
      break;
    }
    if (reported != hostkit::CameraStatus::ReadoutInProgress) {
      failure = "unexpected status \"" + ToUtf8(status.Line(2)) + "\" during the readout";
      break;
    }
    if (const std::optional<int64_t> percent = status.Integer(u"ReadoutProgression")) {
      lastPercent = static_cast<int>(*percent);
      progress_.Readout(lastPercent);
    }
    const int interrupts = stops_.Level(SessionPhase::Readout);
    if (interrupts >= 2) {
      progress_.EndBar();
      poll.End(false);
      throw SessionInterrupted(hostkit::StopRequested() == hostkit::StopReason::Close
                                   ? "during the readout (it was not waited for)"
                                   : "during the readout (twice: the readout was not waited for)");
    }
    if (interrupts == 1 && !interrupted) {
      interrupted = true;
      progress_.Note("Ctrl-C: waiting for the readout to end (Ctrl-C again to stop at once)");
    }
    if (Clock::now() >= deadline) {
      failure = "the readout has not completed within " + Shown(Seconds(plan_.timeout)) + " s";
      break;
    }
    std::this_thread::sleep_for(plan_.pollInterval);
  }
  poll.End(failure.empty());
  image.pixels.assign(buffer.Data(), buffer.Data() + pixels);
  if (trace_) {
    // What came back, for a replay to compare.
    trace_->Verbatim("@pixels " + std::to_string(image.width));
    trace_->WriteAnswer(PixelRecord(image.pixels.data(), image.pixels.size(), image.width));
  }
  const int rows = RowsDelivered(image);
  frame.facts.rowsReceived = rows;
  // Rows never received hold the fill pattern: they become 0, which the
  // FITS file of a failed frame marks as BLANK.
  std::fill(image.pixels.begin() + static_cast<std::ptrdiff_t>(rows) * image.width, image.pixels.end(), 0);
  if (failure.empty()) {
    if (rows < image.height) {
      failure = "the readout ended after " + std::to_string(rows) + " of " + std::to_string(image.height) +
                " rows (the progress went from " + std::to_string(lastPercent) + " % to the end)";
    } else {
      progress_.Readout(100);
    }
  }
  progress_.EndBar();
  if (failure.empty() && !instant)
    failure = "the time stamp \"" + ToUtf8(start.Value(u"TimeStamp").value_or(u"")) + "\" is no date";
  frame.facts.julianDate = julianDate;
  if (instant) frame.facts.dateObs = hostkit::IsoText(*instant);
  // After a first Ctrl-C the frame is complete all the same: the caller
  // keeps it and then ends the session.
}

Frame CaptureSession::TakeFrame() {
  Frame frame;
  frame.window = window_;
  FrameFacts& facts = frame.facts;
  facts.ccdTemperature = ReadTemperature();
  facts.setPoint = cooling_->SetPointSent();
  StartExposure();
  WaitForExposure();
  std::unique_ptr<PixelBuffer> buffer;
  try {
    ReadOut(frame, buffer);
  } catch (...) {
    buffers_.push_back(std::move(buffer));
    throw;
  }
  buffers_.push_back(std::move(buffer));
  // Once the readout has ended the plug-in is done with the buffer.
  if (readoutEnded_) buffers_.back().reset();
  if (const Exchange end = Send(hostkit::TemperatureCommand(plan_.ccd)); end.Succeeded()) {
    if (const auto value = end.Value(u"Temperature")) facts.ccdTemperatureEnd = ParseReal(*value);
  }

  const OpenedCamera& camera = connection_.Camera();
  const ReadoutMode& mode = camera.Mode();
  facts.exposureSeconds = plan_.exposureMs / 1000.0;
  facts.type = plan_.type;
  facts.binX = plan_.binX;
  facts.binY = plan_.binY;
  const Window origin = plan_.readoutOrigin ? window_ : hostkit::ReadoutToVisible(window_, mode);
  facts.originX = hostkit::BinnedOriginX(origin, plan_.binX);
  facts.originY = hostkit::BinnedOriginY(origin, plan_.binY);
  facts.pixelSizeX = *camera.description.pixelSizeXNm / 1000.0 * plan_.binX;
  facts.pixelSizeY = *camera.description.pixelSizeYNm / 1000.0 * plan_.binY;
  facts.instrument = ToUtf8(camera.description.model);
  // The clock mode's name, and the camera speed that "OPEN_Driver" set (it
  // fails when the camera refuses the speed).
  facts.readoutMode = ToUtf8(mode.name) + (plan_.highSpeed ? ", high speed" : ", normal speed");
  facts.observation = plan_.observation;
  return frame;
}

bool CaptureSession::ReadoutMayRun() const {
  return std::any_of(buffers_.begin(), buffers_.end(), [](const auto& buffer) { return buffer != nullptr; });
}

std::optional<std::string> CaptureSession::Close() {
  const std::optional<Exchange> failed = connection_.Close([this] { return ReadoutMayRun(); }, notes);
  if (!failed) {
    // Closed, or never loaded: the plug-in has let go of every buffer.
    buffers_.clear();
    readoutEnded_ = true;
    return std::nullopt;
  }
  const Exchange& close = *failed;
  std::string text = close.FailureReport();
  if (ReadoutMayRun()) {
    for (auto& buffer : buffers_)
      if (buffer) KeptBuffers().push_back(std::move(buffer));
    buffers_.clear();
    text += "; the driver is not closed, and the readout's buffer stays allocated until the tool ends";
  } else {
    text += "; the driver is not closed";
  }
  return text;
}

void CaptureSession::StartExposure() {
  try {
    Expose();
    return;
  } catch (const CaptureFailure& first) {
    if (!plan_.keepGoing) throw;
    notes.push_back(std::string(first.what()) + "; trying once more");
  }
  try {
    Expose();
    return;
  } catch (const CaptureFailure& second) {
    notes.push_back(std::string(second.what()) + "; reopening the camera");
  }
  Reopen();
  try {
    Expose();
  } catch (const CaptureFailure& third) {
    throw ExposureNotStarted(std::string(third.what()) + " (tried three times, the last after reopening the camera)");
  }
}

void CaptureSession::Reopen() {
  if (const std::optional<std::string> failure = Close()) throw CaptureFailure("reopening the camera: " + *failure);
  connection_.Connect();
  ChooseWindow();
  // A set point the tool sent is sent again: the camera was closed.
  cooling_->Resend();
}

void CaptureSession::TryFrameSettings() {
  // The camera's largest binning is not in its description: a binning
  // beyond 1 is tried; binning 1 and the window the description covers.
  // Only worth it before a cooling wait: without one the first frame's
  // own "InitExposure" says the same at once.
  if ((plan_.binX == 1 && plan_.binY == 1) || !plan_.cooling.setPoint) return;
  const Exchange trial = Send(hostkit::ExposureCommand(ExposureOf(kTrialExposureMs, false)));
  if (!trial.Succeeded()) {
    throw CaptureFailure(trial.FailureReport() + " (binning " +
                         std::to_string(plan_.binX) + "x" + std::to_string(plan_.binY) +
                         " tried before the first exposure: the camera refuses it)");
  }
  Expect({u"AbortExposure", Ccd()});
}

void CaptureSession::UseSet(const CapturePlan& plan) {
  plan_.type = plan.type;
  plan_.exposureMs = plan.exposureMs;
  plan_.count = plan.count;
  plan_.delay = plan.delay;
  plan_.keepGoing = plan.keepGoing;
  plan_.binX = plan.binX;
  plan_.binY = plan.binY;
  plan_.window = plan.window;
  plan_.readoutOrigin = plan.readoutOrigin;
  plan_.observation = plan.observation;
  ChooseWindow();
}

}  // namespace ambrel::tools
