/*
 * Carries out a CapturePlan on one camera, from opening it to closing it, with the connection,
 * cooling and frame transfer left to member objects. Open() must come first: it connects, derives
 * window_ from the plan and creates the cooling control that the temperature calls and TakeFrame()
 * use. plan_ and window_ are the shared state; the exposures and the header facts are built from
 * them, so window_ is derived again after a reopening and for each new set. Troubles that do not
 * stop the work are collected in notes, while the others are thrown, or returned as text by
 * Close().
 */
#include "tools/CaptureSession.h"

#include "hostkit/Commands.h"
#include "hostkit/FrameRequest.h"
#include "tools/Text.h"

#include <algorithm>
#include <thread>

namespace ambrel::tools {

using hostkit::Exchange;

namespace {

using Clock = std::chrono::steady_clock;

// The longest sleep in Pause() between two looks at the stop level, and so about the longest a
// Ctrl-C waits there.
constexpr std::chrono::milliseconds kInterruptPoll{20};
// The trial exposure of TryFrameSettings(): long enough that the abort
// always finds it pending.
constexpr int32_t kTrialExposureMs = 60000;

}  // namespace

CaptureSession::~CaptureSession() {
  // An exception that left a destructor would end the program. The failure text Close() returns is
  // dropped here too, so a caller who wants to show it must call Close() before.
  try {
    Close();
  } catch (...) {
  }
}

void CaptureSession::GenerateInterruptsAt(std::vector<std::string> phases) { stops_.GenerateAt(std::move(phases)); }

Exchange CaptureSession::Send(std::vector<std::u16string> lines) { return connection_.Send(std::move(lines)); }

Exchange CaptureSession::Expect(std::vector<std::u16string> lines) { return connection_.Expect(std::move(lines)); }

std::u16string CaptureSession::Ccd() const { return hostkit::CcdParameter(plan_.ccd); }

// Fills window_ with the area the camera will really read, in readout coordinates, which can
// differ from plan_.window. It needs an open connection, because the request is validated against
// the camera's readout mode.
void CaptureSession::ChooseWindow() {
  const hostkit::FrameRequest request{plan_.window, hostkit::Binning{plan_.binX, plan_.binY}, plan_.readoutOrigin};
  const hostkit::FrameCheck check = request.validate(connection_.Camera().Mode());
  if (check.verdict == hostkit::FrameVerdict::Invalid) {
    // A binning that leaves no pixel is no fault of the window's.
    const bool binningAlone = check.reason.rfind("the window with binning", 0) == 0;
    // The prefix depends on how the reason's text begins, so rewording it in the host kit changes
    // which messages blame --window.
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
  // The callback captures this, so the session must stay at its address while cooling_ exists.
  cooling_.emplace([this](std::vector<std::u16string> lines) { return Send(std::move(lines)); }, plan_.ccd,
                   plan_.cooling, progress_, stops_);
  // Read before a set point is sent, since this temperature is the warm-up's default target.
  cooling_->ReadAmbient();
}

// This call and the two after it need Open() to have run: cooling_ is empty until then.
void CaptureSession::Cool() { cooling_->Cool(); }

std::optional<std::string> CaptureSession::WarmUp() { return cooling_->WarmUp(); }

double CaptureSession::ReadTemperature() { return cooling_->ReadTemperature(); }

// Sleeps in slices towards a fixed end on the steady clock, so the slices add no drift and a clock
// change does not matter: 50 ms become about 20, 20 and 10. A delay of zero returns at once.
void CaptureSession::Pause(std::chrono::milliseconds delay) {
  const Clock::time_point end = Clock::now() + delay;
  while (Clock::now() < end) {
    if (stops_.Level(SessionPhase::Delay) > 0) throw SessionInterrupted("between frames");
    std::this_thread::sleep_for(std::min<Clock::duration>(kInterruptPoll, end - Clock::now()));
  }
}

// Shared by the real frames and the trial exposure, so the trial asks for the very binning and
// window the frames will use.
hostkit::ExposureRequest CaptureSession::ExposureOf(int64_t milliseconds, bool shutterOpen) const {
  hostkit::ExposureRequest request;
  request.ccd = plan_.ccd;
  request.milliseconds = milliseconds;
  request.binning = hostkit::Binning{plan_.binX, plan_.binY};
  request.window = window_;
  request.shutterOpen = shutterOpen;
  return request;
}

void CaptureSession::Expose() { frames_.Expose(ExposureOf(plan_.exposureMs, ShutterOpens(plan_.type))); }

Frame CaptureSession::TakeFrame() {
  Frame frame;
  frame.window = window_;
  FrameFacts& facts = frame.facts;
  // Read before the exposure starts; the reading after the readout goes into a field of its own,
  // so the header can show a drift.
  facts.ccdTemperature = ReadTemperature();
  facts.setPoint = cooling_->SetPointSent();
  StartExposure();
  frames_.WaitForExposure(Timing());
  frames_.ReadOut(frame, Timing());
  // The frame is already read out here, so a failed answer is passed over and the end temperature
  // is left unset rather than losing the frame.
  if (const Exchange end = Send(hostkit::TemperatureCommand(plan_.ccd)); end.Succeeded()) {
    if (const auto value = end.Value(u"Temperature")) facts.ccdTemperatureEnd = ParseReal(*value);
  }
  Describe(facts);
  return frame;
}

void CaptureSession::Describe(FrameFacts& facts) const {
  const OpenedCamera& camera = connection_.Camera();
  const ReadoutMode& mode = camera.Mode();
  facts.exposureSeconds = plan_.exposureMs / 1000.0;
  facts.type = plan_.type;
  facts.binX = plan_.binX;
  facts.binY = plan_.binY;
  // The header's origin counts as the user's window does: from the readout area with
  // --readout-origin, otherwise shifted to the first visible pixel.
  const Window origin = plan_.readoutOrigin ? window_ : hostkit::ReadoutToVisible(window_, mode);
  facts.originX = hostkit::BinnedOriginX(origin, plan_.binX);
  facts.originY = hostkit::BinnedOriginY(origin, plan_.binY);
  // Nanometres to micrometres, times the binning: 9000 nm at binning 2 gives 18.
  facts.pixelSizeX = *camera.description.pixelSizeXNm / 1000.0 * plan_.binX;
  facts.pixelSizeY = *camera.description.pixelSizeYNm / 1000.0 * plan_.binY;
  facts.instrument = ToUtf8(camera.description.model);
  // The clock mode's name, and the camera speed that "OPEN_Driver" set (it
  // fails when the camera refuses the speed).
  facts.readoutMode = ToUtf8(mode.name) + (plan_.highSpeed ? ", high speed" : ", normal speed");
  facts.observation = plan_.observation;
}

std::optional<std::string> CaptureSession::Close() {
  const std::optional<Exchange> failed = connection_.Close([this] { return frames_.ReadoutMayRun(); }, notes);
  // The buffers may go only once the driver is closed, because a readout still running would write
  // into freed memory.
  if (!failed) {
    // Closed, or never loaded: the plug-in has let go of every buffer.
    frames_.ReleaseBuffers();
    return std::nullopt;
  }
  const Exchange& close = *failed;
  std::string text = close.FailureReport();
  if (frames_.ReadoutMayRun()) {
    // The driver is still open and a readout may still be writing, so the memory is deliberately
    // held until the process ends.
    frames_.KeepBuffersToTheEnd();
    text += "; the driver is not closed, and the readout's buffer stays allocated until the tool ends";
  } else {
    text += "; the driver is not closed";
  }
  return text;
}

// Tries in rising steps: again as it is, then after reopening the camera. A third failure becomes
// ExposureNotStarted. Without keepGoing the first failure goes straight to the caller, and nothing
// is retried.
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
  // Stands outside the try blocks, so a camera that cannot be closed ends the attempts with its
  // own message.
  Reopen();
  try {
    Expose();
  } catch (const CaptureFailure& third) {
    throw ExposureNotStarted(std::string(third.what()) + " (tried three times, the last after reopening the camera)");
  }
}

// Connects again without going through Open(), so cooling_ lives on with the ambient temperature
// read before cooling; a new reading could come from a cold sensor. If closing fails, no new
// connection is tried.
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
  // The shutter stays closed, and Send() is used so that a refusal can be reported together with
  // the binning tried.
  const Exchange trial = Send(hostkit::ExposureCommand(ExposureOf(kTrialExposureMs, false)));
  if (!trial.Succeeded()) {
    throw CaptureFailure(trial.FailureReport() + " (binning " +
                         std::to_string(plan_.binX) + "x" + std::to_string(plan_.binY) +
                         " tried before the first exposure: the camera refuses it)");
  }
  // Ends the trial at once; otherwise its 60 s exposure would still be pending when the real work
  // begins.
  Expect({u"AbortExposure", Ccd()});
}

// Takes over just what may change between sets. The camera number, speed, cooling and timeouts
// stay those of Open(), as the connection and cooling_ were set up with them. A new per-set field
// of CapturePlan must be copied here too, or each set keeps the old value.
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
  // Must follow the copying, since it reads the new binning, window and origin.
  ChooseWindow();
}

}  // namespace ambrel::tools
