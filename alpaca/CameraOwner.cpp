/*
 * Puts every exchange with one camera's plug-in on a single owner loop. Other threads queue tasks
 * and wait, within a time limit, for their outcome. The loop runs the queued tasks, then polls the
 * running exposure, steps a warm-up, reads the temperature and starts a lost worker again. The
 * view, the queue and the waiting counts are shared under one lock, while the exposure, its blocks
 * and the warm-up belong to the owner and are used without it. An exchange can find the worker
 * lost and so end the exposure, which is why code looks at its state again after one.
 */
#include "alpaca/CameraOwner.h"

#include "platform/Clock.h"
#include "platform/TextConversion.h"
#include "hostkit/CalendarTime.h"
#include "hostkit/CameraDescription.h"
#include "hostkit/Commands.h"
#include "hostkit/ReadoutBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace ambrel::alpaca {

namespace {

// Polls in a row that may fail before an exposure is given up (at 50 ms: 5 s).
constexpr int kMaxFailedPolls = 100;


// What a failed exchange said, with the command's name.
std::string Said(const hostkit::Exchange& exchange) { return exchange.FailureReport(); }

Outcome Failed(const hostkit::Exchange& exchange) { return Outcome::Failure(AlpacaError::DriverFailure, Said(exchange)); }

std::string NowIso() { return hostkit::IsoText(platform::UtcNow()); }

}  // namespace

// Null while the index names no mode, as before a first connection when there are no facts. The
// pointer leads into this view's own facts, so it lasts only as long as the view it was asked of.
const CameraFacts::Mode* CameraView::Mode() const {
  if (settings.readoutMode < 0 || static_cast<std::size_t>(settings.readoutMode) >= facts.modes.size())
    return nullptr;
  return &facts.modes[static_cast<std::size_t>(settings.readoutMode)];
}

// One queued request, shared by its callers and the owner, so that a caller can give up while the
// owner still runs the task. The flags, the waiters and the outcome change only under the owner's
// lock once it is queued.
struct CameraOwner::Pending {
  const char* what = "";
  std::function<Outcome()> task;
  std::vector<platform::AutoResetEvent*> waiters;  // each caller in Await, set when it finishes
  Outcome outcome;
  bool started = false;
  bool finished = false;
  // Set when the last caller leaves before the task began. RunTasks then drops it unrun, which
  // keeps the answer "nothing was done" true.
  bool abandoned = false;
  bool kept = false;  // a connection attempt: it goes on when its callers give up
};

// The line naming the CCD is built once here, as most commands repeat it: for ccd 1 it is
// "CCD#=1".
CameraOwner::CameraOwner(PluginLink& link, Timing timing, int ccd)
    : link_(link), timing_(timing), ccd_(ccd), ccdLine_(u"CCD#=" + FromUtf8(std::to_string(ccd))),
      wake_(platform::AutoResetEvent::Create()) {
  // Without this event no request could end the loop's wait, so the object is not made at all.
  if (!wake_) throw std::runtime_error("the system refused an event");
}

CameraOwner::~CameraOwner() = default;

// A signal given while the owner is busy is kept by the event, so the next wait returns at once
// and no request is overlooked.
void CameraOwner::Wake() { wake_->Set(); }

// A copy, so the caller reads values that belong together and holds the lock no longer than the
// copying takes.
CameraView CameraOwner::View() const {
  std::lock_guard<platform::Mutex> lock(mutex_);
  return view_;
}

// The way commands reach the plug-in. The lock is held only to note the command's name, not during
// the exchange, so View and new requests go on while the plug-in is slow, and a caller that gives
// up can say what it was busy with.
hostkit::Exchange CameraOwner::Run(const std::u16string& name, const std::vector<std::u16string>& parameters) {
  {
    std::lock_guard<platform::Mutex> lock(mutex_);
    activity_ = ToUtf8(name);
  }
  hostkit::Exchange exchange = link_.Run(name, parameters);
  {
    std::lock_guard<platform::Mutex> lock(mutex_);
    activity_.clear();
  }
  // May reset exposure_, the abandoned blocks and the warm-up. Whoever calls Run must not rely on
  // them afterwards without looking again.
  TakeWorkerLoss();
  return exchange;
}

// ---------------------------------------------------------------------------
// Requests from other threads.

std::shared_ptr<CameraOwner::Pending> CameraOwner::MakePending(const char* what, std::function<Outcome()> task) {
  auto pending = std::make_shared<Pending>();
  pending->what = what;
  pending->task = std::move(task);
  return pending;
}

// The shutdown flag is read under the same lock in which Shutdown sets it and empties the queue,
// so no task can slip in behind and wait for a loop that has ended.
Outcome CameraOwner::Enqueue(const std::shared_ptr<Pending>& pending) {
  {
    std::lock_guard<platform::Mutex> lock(mutex_);
    if (shutDown_) return Outcome::Failure(AlpacaError::InvalidOperation, "the server is stopping");
    queue_.push_back(pending);
  }
  wake_->Set();
  return Outcome::Success();
}

// For other threads only: on the owner's thread it would wait for a loop that cannot go on until
// the call returns.
Outcome CameraOwner::Call(const char* what, std::function<Outcome()> task, uint32_t boundMs) {
  const std::shared_ptr<Pending> pending = MakePending(what, std::move(task));
  if (Outcome queued = Enqueue(pending); !queued.Ok()) return queued;
  return Await(pending, boundMs);
}

// Waits for one task with an event of the caller's own, so several callers can wait for the same
// connection attempt. The time limit ends the wait, not a task that has already begun.
Outcome CameraOwner::Await(const std::shared_ptr<Pending>& pending, uint32_t boundMs) {
  const std::unique_ptr<platform::AutoResetEvent> done = platform::AutoResetEvent::Create();
  if (!done) return Outcome::Failure(AlpacaError::DriverFailure, "the system refused an event");
  {
    std::lock_guard<platform::Mutex> lock(mutex_);
    // The owner may have finished the task between the queueing and this lock. It has signalled
    // its waiters by then, so waiting now would last the whole limit.
    if (pending->finished) return pending->outcome;
    // Bounds how many threads can be held by a slow plug-in. The caller is turned away before it
    // counts as waiting.
    if (waiting_ >= timing_.maxWaiting) {
      // A task that others still wait for stays in the queue, and so does a connection attempt.
      if (!pending->kept && pending->waiters.empty()) pending->abandoned = true;
      return Outcome::Failure(AlpacaError::DriverTimeout,
                              std::string(pending->what) + " was refused: " + std::to_string(waiting_) +
                                  " requests wait for the plug-in already" +
                                  (activity_.empty() ? std::string() : " (busy with " + activity_ + ")") + "; " +
                                  (pending->kept ? "the connection attempt goes on" : "nothing was done"));
    }
    ++waiting_;
    pending->waiters.push_back(done.get());
  }
  // The wait's result is not needed: whether it was signalled or ran out, `finished`, read under
  // the lock, decides.
  done->Wait(boundMs);
  std::lock_guard<platform::Mutex> lock(mutex_);
  --waiting_;
  auto& waiters = pending->waiters;
  // The event dies with this call, so its pointer has to leave the list under the lock in which
  // Finish walks through it.
  waiters.erase(std::remove(waiters.begin(), waiters.end(), done.get()), waiters.end());
  // The owner sets `finished` before it signals: a wait that was signalled finds it set.
  if (pending->finished) return pending->outcome;
  char seconds[16];
  // Prints no needless zeros: 5000 ms becomes "5" and 1500 ms becomes "1.5".
  std::snprintf(seconds, sizeof seconds, "%g", boundMs / 1000.0);
  // Only a task that has not begun can be withdrawn. RunTasks sets `started` under this same lock,
  // so a task is either withdrawn or run, not both.
  if (!pending->started && !pending->kept) {
    if (waiters.empty()) pending->abandoned = true;
    return Outcome::Failure(AlpacaError::DriverTimeout,
                            std::string(pending->what) + " was not started within " + std::string(seconds) +
                                " s: the plug-in is busy" +
                                (activity_.empty() ? std::string() : " with " + activity_) + "; nothing was done");
  }
  // Reached by a task already running, or by a connection attempt whether it has begun or not. Its
  // outcome is no longer returned here but shows in the view.
  return Outcome::Failure(AlpacaError::DriverTimeout,
                          std::string(pending->what) +
                              (pending->started ? " is still running in the plug-in" : " is still waiting for the plug-in") +
                              " after " + std::string(seconds) + " s; it goes on, read the state later");
}

// Stores the outcome before the signals, all in one hold of the lock, so a woken caller finds it
// complete.
void CameraOwner::Finish(const std::shared_ptr<Pending>& pending, Outcome outcome) {
  std::lock_guard<platform::Mutex> lock(mutex_);
  pending->outcome = std::move(outcome);
  pending->finished = true;
  // Forgets the attempt along with its end, so the next Connect starts a new one instead of
  // joining a finished one.
  if (connecting_ == pending) connecting_.reset();
  for (platform::AutoResetEvent* waiter : pending->waiters) waiter->Set();
}

// Starts a connection or joins the one under way. With `wait` it returns the attempt's outcome;
// without, it returns at once and a failure is left in the view's connectFailure.
Outcome CameraOwner::RequestConnect(bool wait) {
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard<platform::Mutex> lock(mutex_);
    if (view_.link == LinkState::Connected) return Outcome::Success();
    if (shutDown_) return Outcome::Failure(AlpacaError::InvalidOperation, "the server is stopping");
    pending = connecting_;
    if (!pending) {
      // The one attempt: every Connect and Connected until it ends joins it.
      pending = MakePending(wait ? "Connected" : "Connect", [this] { return Connect(); });
      pending->kept = true;
      connecting_ = pending;
      queue_.push_back(pending);
      // Set here and not first by the owner, so a client that asks right after Connect already
      // sees Connecting, even when the owner is busy with something else.
      view_.link = LinkState::Connecting;
      view_.connectFailure.clear();
      // The old loss is settled by this attempt, which starts the worker itself.
      view_.workerLoss.clear();
      if (view_.state == CameraState::Error) view_.state = CameraState::Idle;
    }
  }
  wake_->Set();
  if (!wait) return Outcome::Success();
  return Await(pending, timing_.connectBoundMs);
}

Outcome CameraOwner::RequestDisconnect() {
  return Call("Disconnect", [this] { return Disconnect(); }, timing_.connectBoundMs);
}

Outcome CameraOwner::RequestStartExposure(double duration, bool light) {
  return Call("StartExposure", [=] { return StartExposure(duration, light); }, timing_.requestBoundMs);
}

Outcome CameraOwner::RequestAbortExposure() {
  return Call("AbortExposure", [this] { return AbortExposure(); }, timing_.requestBoundMs);
}

Outcome CameraOwner::RequestSetPoint(double celsius) {
  // An empty second value leaves the cooler switched as it is; RequestCoolerOn likewise leaves the
  // set point.
  return Call("SetCCDTemperature", [=] { return ApplyCooling(celsius, std::nullopt); }, timing_.requestBoundMs);
}

Outcome CameraOwner::RequestCoolerOn(bool on) {
  return Call("CoolerOn", [=] { return ApplyCooling(std::nullopt, on); }, timing_.requestBoundMs);
}

Outcome CameraOwner::RequestFastReadout(bool fast) {
  // Has the longer limit of a connection, because on a connected camera the change closes the
  // driver and opens it again.
  return Call("FastReadout", [=] { return SetFastReadout(fast); }, timing_.connectBoundMs);
}

Outcome CameraOwner::RequestLanguage(uint32_t language) {
  return Call("the language switch", [=] { return SetLanguage(language); }, timing_.requestBoundMs);
}

// Works on the caller's thread without the queue, since the settings reach the plug-in only with a
// later exposure. `change` edits a copy, so a refused change leaves nothing half done; it runs
// under the lock and has to be brief.
Outcome CameraOwner::ChangeSettings(const std::function<Outcome(FrameSettings&, const CameraView&)>& change) {
  std::lock_guard<platform::Mutex> lock(mutex_);
  FrameSettings settings = view_.settings;
  Outcome outcome = change(settings, view_);
  if (outcome.Ok()) view_.settings = settings;
  return outcome;
}

// ---------------------------------------------------------------------------
// The owner's loop.

void CameraOwner::Start() {
  // Asks once, before any client connects, who the plug-in is and which camera it lists, and
  // closes the driver again. If the worker does not start, only the reason is kept.
  std::string why;
  if (!link_.Start(why)) {
    Update([&](CameraView& view) { view.listingText = why; });
    return;
  }
  const hostkit::DriverIdentity identity = link_.Identity();
  const hostkit::Exchange listing = Run(u"GetDriverCCD_DLLinfos");
  std::string camera;
  std::string text;
  // The listing can succeed and still name no camera. Then the second line of its answer is kept
  // as the explanation.
  if (listing.Succeeded() && listing.Value(u"Camera_ID")) {
    camera = ToUtf8(listing.Value(u"SystemName").value_or(u""));
  } else {
    text = listing.Succeeded() ? ToUtf8(listing.Line(2)) : Said(listing);
  }
  // The plug-in's own setup is the first value of FastReadout; an answer without this parameter
  // counts as off.
  const bool fast = listing.Value(u"ParamSetup1").value_or(u"").find(u"TRUE#") != std::u16string::npos;
  Run(u"CLOSE_Driver");
  Update([&](CameraView& view) {
    view.identity = identity;
    view.listedCamera = camera;
    view.listingText = text;
    view.settings.fastReadout = fast;
  });
}

// Requests come before the periodic work in each round, and `stop` is asked between rounds, so a
// running exchange is finished first.
void CameraOwner::RunUntil(const std::function<bool()>& stop) {
  while (!stop()) {
    RunTasks();
    Tick();
    wake_->Wait(WaitMs());
  }
}

// Reads the two fields together without copying the whole view, as the loop asks for them several
// times a round.
CameraOwner::Phase CameraOwner::PhaseNow() const {
  std::lock_guard<platform::Mutex> lock(mutex_);
  return {view_.link, view_.state};
}

// Picks the earliest of the things due, at most 2000 ms away. A restart's delay is held between 1
// and 2000 ms.
uint32_t CameraOwner::WaitMs() const {
  // How often `stop` is asked when nothing else is due; a stop wakes the
  // owner at once (Wake).
  constexpr uint32_t kLongestMs = 2000;
  const Phase phase = PhaseNow();
  // A lost worker is started again when its delay has passed.
  if (RestartPending())
    return static_cast<uint32_t>(std::clamp<long long>(link_.RestartDelay().count(), 1, kLongestMs));
  if (phase.link != LinkState::Connected) return kLongestMs;
  const Clock::time_point now = Clock::now();
  Clock::time_point due = now + std::chrono::milliseconds(kLongestMs);
  if (exposure_ && (phase.state == CameraState::Exposing || phase.state == CameraState::Reading))
    due = std::min(due, nextPoll_);
  // No temperature is read during a readout, so its due time must not count then: once past, it
  // would make the wait 0 and the loop spin.
  if (phase.state != CameraState::Reading) due = std::min(due, nextTemperature_);
  // The warm-up's set point is looked at as often as before the waits grew.
  if (warming_ && phase.state != CameraState::Reading) due = std::min(due, now + std::chrono::milliseconds(200));
  if (due <= now) return 0;
  // Rounded up: a wait that ends before the time due would only wait again.
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(due - now).count();
  // 1200 microseconds left give (1200 + 999) / 1000 = 2 ms.
  return static_cast<uint32_t>((left + 999) / 1000);
}

// Every `pollMs` while the end is far, or while "CCDStatus" fails; every
// `finalPollMs` once the exposure's time is up. During the readout, half the
// time its progression so far says is left, and never longer than it has
// run so far (its first rows tell little), between the two.
void CameraOwner::SchedulePoll() {
  // Needs exposure_ set and the view's state already changed to Exposing or Reading, since the
  // state chooses the rule.
  const Clock::time_point now = Clock::now();
  const Clock::duration regular = std::chrono::milliseconds(timing_.pollMs);
  const Clock::duration final = std::chrono::milliseconds(timing_.finalPollMs);
  if (exposure_->failedPolls > 0) {
    nextPoll_ = now + regular;
    return;
  }
  if (PhaseNow().state == CameraState::Exposing) {
    const Clock::time_point end =
        exposure_->started + std::chrono::microseconds(std::llround(exposure_->duration * 1e6));
    // The wait is cut at the exposure's end: with 50 ms between polls and 30 ms to go, the next
    // poll comes in 30 ms.
    nextPoll_ = now >= end ? now + final : std::min(now + regular, end);
    return;
  }
  const int percent = exposure_->readoutPercent;
  const Clock::duration elapsed = now - exposure_->readoutStarted;
  // At 80 percent after 100 ms this is 100 * 20 / 80 / 2 = 12.5 ms. At 0 percent there is nothing
  // to divide by, and the time run so far stands in.
  const Clock::duration left = percent > 0 ? elapsed * std::max(0, 100 - percent) / percent / 2 : elapsed;
  // The clamp needs finalPollMs to be no greater than pollMs.
  nextPoll_ = now + std::clamp(std::min(left, elapsed), final, regular);
}

// Runs the tasks one at a time, in the order they came, until none is left. The lock is free while
// a task runs, so others can queue meanwhile and are taken in the same call.
void CameraOwner::RunTasks() {
  for (;;) {
    std::shared_ptr<Pending> pending;
    {
      std::lock_guard<platform::Mutex> lock(mutex_);
      while (!queue_.empty() && queue_.front()->abandoned) queue_.pop_front();
      if (queue_.empty()) return;
      pending = queue_.front();
      queue_.pop_front();
      // From here on a caller that gives up is told the task goes on.
      pending->started = true;
    }
    Finish(pending, pending->task());
  }
}

// One round of periodic work. An exchange in any step can lose the worker, so the link is looked
// at again before the next step relies on it.
void CameraOwner::Tick() {
  link_.Watch();
  TakeWorkerLoss();
  if (RestartPending() && link_.RestartDelay().count() == 0) RestartWorker();
  Phase phase = PhaseNow();
  if (phase.link != LinkState::Connected) return;
  const Clock::time_point now = Clock::now();
  const bool busy = phase.state == CameraState::Exposing || phase.state == CameraState::Reading;
  if (busy && exposure_ && now >= nextPoll_) {
    PollStatus();
    // Planned after the poll, so the interval counts from its end; the poll may also have finished
    // or failed the exposure, and then there is nothing to plan.
    if (exposure_) SchedulePoll();
    phase = PhaseNow();
  }
  if (phase.link != LinkState::Connected) return;  // the worker was lost during the poll
  if (warming_ && phase.state != CameraState::Reading) StepWarming();
  // The link is asked afresh because the warm-up step just before may have lost the worker.
  if (PhaseNow().link == LinkState::Connected && phase.state != CameraState::Reading && now >= nextTemperature_) {
    // Moved on before the reading, so a reading that fails is tried again after the usual interval
    // and not in each round.
    nextTemperature_ = now + std::chrono::milliseconds(timing_.temperatureMs);
    ReadTemperature();
  }
}

// Ends the work after the loop, on the owner's thread, since Disconnect uses the owner's own
// state. Returns a sentence on how the driver was left.
std::string CameraOwner::Shutdown() {
  std::vector<std::shared_ptr<Pending>> left;
  {
    std::lock_guard<platform::Mutex> lock(mutex_);
    shutDown_ = true;
    left.assign(queue_.begin(), queue_.end());
    queue_.clear();
  }
  // Done outside the lock, which Finish takes itself. The callers still waiting get this answer
  // instead of running out their time.
  for (const auto& pending : left)
    Finish(pending, Outcome::Failure(AlpacaError::InvalidOperation, "the server is stopping"));
  if (View().link != LinkState::Connected) return "no camera was connected";
  Outcome closed = Disconnect();
  // A failed close leaves the connection as it was, so it can simply be tried once more.
  if (!closed.Ok()) closed = Disconnect();
  if (closed.Ok()) return "the driver is closed";
  return "the driver did not close: " + closed.message;
}

// ---------------------------------------------------------------------------
// The work.

void CameraOwner::CloseQuietly() { Run(u"CLOSE_Driver"); }

// Starts the worker, checks that a camera is listed, opens the driver, reads the camera's
// description and temperature, and only then shows the view as connected. A step that fails ends
// the attempt through `fail`.
Outcome CameraOwner::Connect() {
  const CameraView before = View();
  if (before.link == LinkState::Connected) return Outcome::Success();
  // `close` is false only where the worker did not start; after that the driver is closed so that
  // a failed attempt leaves nothing open.
  auto fail = [this](std::string why, bool close) {
    if (close) CloseQuietly();
    Update([&](CameraView& view) {
      view.link = LinkState::Disconnected;
      view.connectFailure = why;
    });
    Note("the connection failed: " + why);
    return Outcome::Failure(AlpacaError::DriverFailure, why);
  };
  // RequestConnect has set this already, but SetFastReadout comes here directly after a
  // Disconnect.
  Update([](CameraView& view) { view.link = LinkState::Connecting; });
  if (std::string why; !link_.Start(why)) return fail(why, false);

  const hostkit::Exchange listing = Run(u"GetDriverCCD_DLLinfos");
  if (!listing.Succeeded()) return fail(Said(listing), true);
  if (!listing.Value(u"Camera_ID")) return fail("no camera attached: " + ToUtf8(listing.Line(2)), true);
  const std::u16string fast = before.settings.fastReadout ? u"TRUE" : u"FALSE";
  const hostkit::Exchange open = Run(u"OPEN_Driver", {u"ParamSetup1=" + fast});
  if (!open.Succeeded()) return fail(Said(open), true);

  CameraFacts facts;
  facts.systemName = ToUtf8(open.Value(u"SystemName").value_or(u""));
  hostkit::CameraDescription description;
  try {
    description = hostkit::ReadCameraDescription(
        [this](std::vector<std::u16string> lines) {
          // The description reader hands over one list, the command's name first and its
          // parameters behind it, which Run takes apart. Going through Run also notices a lost
          // worker.
          const std::u16string name = lines.front();
          lines.erase(lines.begin());
          return Run(name, lines);
        },
        ccd_, hostkit::ModesToRead::All);
  } catch (const hostkit::DescriptionError& error) {
    return fail(error.what(), true);
  }
  facts.sensorName = ToUtf8(description.model);
  // From nanometres to micrometres: 3760 becomes 3.76. A size the camera does not report becomes
  // 0.
  facts.pixelSizeX = description.pixelSizeXNm.value_or(0) / 1000.0;
  facts.pixelSizeY = description.pixelSizeYNm.value_or(0) / 1000.0;
  facts.exposureMax = description.maxExposureMs / 1000.0;
  facts.canCool = description.canCool;
  facts.hasShutter = description.hasShutter;
  facts.isColor = description.isColor;
  for (const hostkit::ReadoutMode& read : description.modes) {
    CameraFacts::Mode mode;
    mode.name = ToUtf8(read.name);
    mode.area = read;
    mode.bitsPerPixel = read.bitsPerPixel;
    mode.binning = read.binning;
    mode.anyBinning = read.anyBinning;
    facts.modes.push_back(mode);
  }
  const hostkit::Exchange temperature = Run(u"GetCCD_tempe", {ccdLine_});
  const std::optional<double> celsius =
      temperature.Succeeded() ? temperature.Real(u"Temperature") : std::nullopt;
  // Taken as the sensor's resting temperature, the goal of a later warm-up; 20 degrees when it
  // cannot be read.
  ambient_ = celsius.value_or(20.0);
  nextTemperature_ = Clock::now() + std::chrono::milliseconds(timing_.temperatureMs);
  Update([&](CameraView& view) {
    view.facts = facts;
    // The chosen mode outlives a disconnection, but the camera now found may have fewer modes.
    if (view.settings.readoutMode >= static_cast<int>(facts.modes.size())) view.settings.readoutMode = 0;
    const hostkit::ReadoutGeometry& area = facts.modes[static_cast<std::size_t>(view.settings.readoutMode)].area;
    // A size of 0 means no frame has been chosen yet, so the mode's whole area is taken, in binned
    // pixels: 3072 columns at binX 2 give 1536. A frame chosen earlier is kept.
    if (view.settings.numX == 0 || view.settings.numY == 0) {
      view.settings.numX = area.width / view.settings.binX;
      view.settings.numY = area.height / view.settings.binY;
    }
    view.temperature = celsius;
    view.setPoint = ambient_;
    view.coolerOn = false;
    view.state = CameraState::Idle;
    view.percent = 0;
    view.link = LinkState::Connected;
    view.connectFailure.clear();
  });
  Note("connected: camera " + facts.systemName + " (" + facts.sensorName + ")");
  return Outcome::Success();
}

// Closes the driver and forgets what belonged to the open camera, while the settings and facts
// stay. When the close fails, the view stays connected and the readout blocks stay mapped, so the
// call can be repeated.
Outcome CameraOwner::Disconnect() {
  if (View().link != LinkState::Connected) return Outcome::Success();
  // A running readout is left out here, because AbortExposure refuses it.
  if (View().state == CameraState::Exposing) AbortExposure();
  const hostkit::Exchange close = Run(u"CLOSE_Driver");
  if (!close.Succeeded()) return Failed(close);
  // Closed: no readout writes any more.
  if (exposure_ && exposure_->block) link_.UnmapReadoutBlock(*exposure_->block);
  // These blocks were kept because a failed readout might still write them, which the close has
  // ended.
  for (const ReadoutBlock& block : abandonedBlocks_) link_.UnmapReadoutBlock(block);
  exposure_.reset();
  abandonedBlocks_.clear();
  warming_.reset();
  Update([](CameraView& view) {
    view.link = LinkState::Disconnected;
    view.state = CameraState::Idle;
    view.percent = 0;
    view.imageReady = false;
    view.image.reset();
    view.temperature.reset();
    view.coolerOn = false;
  });
  Note("disconnected: the driver is closed");
  return Outcome::Success();
}

// Checks everything against one copy of the view before the plug-in is asked, so a refused request
// leaves the last image in place. After that it starts the exposure, maps its readout block and
// hands over to the polls.
Outcome CameraOwner::StartExposure(double duration, bool light) {
  const CameraView view = View();
  if (view.link != LinkState::Connected) return Outcome::Failure(AlpacaError::NotConnected, "the camera is not connected");
  if (view.state == CameraState::Exposing || view.state == CameraState::Reading)
    return Outcome::Failure(AlpacaError::InvalidOperation, "an exposure or its readout is still running");
  // Written as a negation so that NaN, which compares false with everything, is refused too.
  if (!(duration >= 0) || duration > view.facts.exposureMax)
    return Outcome::Failure(AlpacaError::InvalidValue, "Duration " + std::to_string(duration) +
                                                           " s is outside 0 .. " + std::to_string(view.facts.exposureMax) + " s");
  const CameraFacts::Mode* mode = view.Mode();
  if (!mode) return Outcome::Failure(AlpacaError::InvalidValue, "ReadoutMode names no readout mode");
  BinnedFrame frame{view.settings.startX, view.settings.startY, view.settings.numX,
                             view.settings.numY,   view.settings.binX,   view.settings.binY};
  if (auto problem = FrameProblem(mode->area, frame))
    return Outcome::Failure(AlpacaError::InvalidValue, *problem);
  hostkit::ExposureRequest request;
  request.ccd = ccd_;
  // The modes are counted from 0 here and from 1 in the request: mode 0 is clock mode 1.
  request.clockMode = view.settings.readoutMode + 1;
  // Rounded to whole milliseconds: 0.25 s becomes 250, and 0.0004 s becomes 0.
  request.milliseconds = std::llround(duration * 1000.0);
  request.binning = hostkit::Binning{frame.binX, frame.binY};
  request.window = ReadoutWindow(mode->area, frame);
  request.shutterOpen = light;

  // The last image goes when the next exposure starts.
  exposure_.reset();
  Update([](CameraView& v) {
    v.image.reset();
    v.imageReady = false;
    v.exposureFailure.clear();
  });
  const hostkit::Exchange init = Run(u"InitExposure", hostkit::ExposureParameters(request));
  if (!init.Succeeded()) {
    Update([&](CameraView& v) { v.exposureFailure = Said(init); });
    return Failed(init);
  }
  Exposure exposure;
  exposure.frame = frame;
  exposure.duration = duration;
  exposure.started = Clock::now();
  const std::string start = NowIso();  // as PercentCompleted counts: from the exposure's start
  // The block the plug-in will read out into, made while the camera exposes.
  const std::size_t pixels = static_cast<std::size_t>(frame.numX) * frame.numY;
  std::string refused;
  // Two bytes a pixel: a frame of 3072 x 2048 takes 12582912 bytes.
  std::optional<ReadoutBlock> block = link_.MapReadoutBlock(pixels * sizeof(uint16_t), refused);
  if (!block) {
    // The mapping does not go through Run, so a worker lost in it has to be noticed here. With the
    // worker gone there is no exposure left to abort.
    TakeWorkerLoss();
    if (link_.Alive()) {
      Run(u"AbortExposure", {ccdLine_});
      Run(u"CCDStatus", {ccdLine_});  // collects the completion the abort leaves
    }
    const std::string why = "the frame's readout block cannot be made: " + refused + "; the exposure was aborted";
    Update([&](CameraView& v) { v.exposureFailure = why; });
    return Outcome::Failure(AlpacaError::DriverFailure, why);
  }
  // Marks the pixels as not yet written, which lets FinishReadout count the rows that really
  // arrived.
  hostkit::FillUnwritten(block->Pixels(), pixels);
  exposure.block = std::move(block);
  exposure_ = std::move(exposure);
  Update([&](CameraView& v) {
    v.state = CameraState::Exposing;
    v.percent = 0;
    v.lastDuration = duration;
    v.lastStart = start;
  });
  // Comes last, as it reads both exposure_ and the Exposing state.
  SchedulePoll();
  return Outcome::Success();
}

// Stops an exposure but not a readout. With neither running there is nothing to do, and that
// counts as success.
Outcome CameraOwner::AbortExposure() {
  const CameraView view = View();
  if (view.link != LinkState::Connected) return Outcome::Failure(AlpacaError::NotConnected, "the camera is not connected");
  if (view.state == CameraState::Reading)
    return Outcome::Failure(AlpacaError::InvalidOperation,
                            "the readout cannot be stopped: the image is ready when it ends");
  if (view.state != CameraState::Exposing) return Outcome::Success();
  const hostkit::Exchange abort = Run(u"AbortExposure", {ccdLine_});
  // The plug-in's word that no exposure is left is taken as success, since that is what the abort
  // was to achieve.
  const bool noneLeft = !abort.Succeeded() && abort.FailureText().find(u"no exposures pending") != std::u16string::npos;
  if (!abort.Succeeded() && !noneLeft) return Failed(abort);
  Run(u"CCDStatus", {ccdLine_});  // collects the completion the abort leaves
  exposure_.reset();
  Update([](CameraView& v) {
    v.state = CameraState::Idle;
    v.percent = 0;
    v.imageReady = false;
    v.exposureFailure = "the exposure was aborted";
  });
  return Outcome::Success();
}

// Carries the exposure one step further: waiting, then the readout, then the image. A status that
// fits neither the state nor its end fails the exposure.
void CameraOwner::PollStatus() {
  // Taken before the exchange, because a worker lost in it changes the state.
  const CameraState state = View().state;
  const hostkit::Exchange status = Run(u"CCDStatus", {ccdLine_});
  if (!exposure_) return;  // the worker was lost during the poll
  if (!status.Succeeded()) {
    if (++exposure_->failedPolls >= kMaxFailedPolls) FailExposure(Said(status));
    return;
  }
  // Only failures in a row count; one good answer starts the count again.
  exposure_->failedPolls = 0;
  const std::u16string text = status.Line(2);
  const std::optional<hostkit::CameraStatus> reported = status.Status();
  if (state == CameraState::Exposing) {
    if (reported == hostkit::CameraStatus::ExposurePending) {
      const double elapsed = std::chrono::duration<double>(Clock::now() - exposure_->started).count();
      // Held at 99, as 100 is shown only with the finished image: 2.5 s of 10 s give 25. A
      // duration of 0 gives 99 without dividing.
      const int percent = exposure_->duration > 0 ? static_cast<int>(std::min(99.0, 100.0 * elapsed / exposure_->duration)) : 99;
      Update([&](CameraView& v) { v.percent = percent; });
    } else if (reported == hostkit::CameraStatus::ExposureCompleted) {
      StartReadout();
    } else {
      FailExposure("CCDStatus: the exposure ended in \"" + ToUtf8(text) + "\"");
    }
    return;
  }
  if (reported == hostkit::CameraStatus::ReadoutInProgress) {
    // A missing progression counts as 0, and SchedulePoll then goes by the time run so far.
    const int percent = status.Integer(u"ReadoutProgression").value_or(0);
    exposure_->readoutPercent = percent;
    Update([&](CameraView& v) { v.percent = percent; });
  } else if (reported == hostkit::CameraStatus::ReadoutCompleted) {
    FinishReadout();
  } else {
    FailExposure("CCDStatus: the readout ended in \"" + ToUtf8(text) + "\"");
  }
}

// Gives the plug-in the block's address as the worker sees it, so the pixels land in memory shared
// with this process.
void CameraOwner::StartReadout() {
  const hostkit::Exchange readout =
      Run(u"StartReadoutCCD", hostkit::ReadoutParameters(ccd_, exposure_->block->workerAddress));
  if (!readout.Succeeded()) {
    // The state is still Exposing here, so FailExposure unmaps the block instead of setting it
    // aside.
    FailExposure(Said(readout));
    return;
  }
  std::string start;
  // The plug-in's own time stamp replaces the start noted at StartExposure; without a usable one
  // the noted start stays.
  if (const auto jd = readout.Real(u"TimeStamp"))
    if (const auto instant = hostkit::UtcFromJulianDate(*jd)) start = hostkit::IsoText(*instant);
  exposure_->readoutStarted = Clock::now();
  exposure_->readoutPercent = 0;
  Update([&](CameraView& v) {
    v.state = CameraState::Reading;
    v.percent = 0;
    if (!start.empty()) v.lastStart = start;
  });
}

// Turns a complete block into the published image without copying its pixels, or fails the
// exposure when rows are missing.
void CameraOwner::FinishReadout() {
  const BinnedFrame& frame = exposure_->frame;
  const ReadoutBlock& block = *exposure_->block;
  const int rowsWritten = hostkit::RowsWritten(block.Pixels(), frame.numX, frame.numY);
  if (rowsWritten < frame.numY) {
    FailExposure("the readout ended after " + std::to_string(rowsWritten) + " of " + std::to_string(frame.numY) +
                 " rows: the camera stopped delivering rows");
    // FailExposure has reset exposure_, so `frame` and `block` refer to nothing any more.
    return;
  }
  // The image reads the pixels where the plug-in wrote them.
  auto image = std::make_shared<const CameraImage>(frame.numX, frame.numY, block.memory, block.Pixels());
  // A copy, because the reset on the next line destroys what `block` refers to while the unmapping
  // below still needs it.
  const ReadoutBlock done = block;
  exposure_.reset();
  Update([&](CameraView& v) {
    v.image = image;
    v.imageReady = true;
    v.percent = 100;
    v.state = CameraState::Idle;
  });
  // Published first; a download asking meanwhile waits for the form.
  image->Prepare();
  link_.UnmapReadoutBlock(done);  // the worker lets go of its mapping; the server's stays with the image
}

// Ends the exposure in the Error state with its reason. It may be called when a lost worker has
// already taken exposure_ away, and then there is no block to see to.
void CameraOwner::FailExposure(const std::string& why) {
  // A block the plug-in may still write stays mapped in the worker until the driver closes.
  if (View().state == CameraState::Reading && exposure_ && exposure_->block)
    abandonedBlocks_.push_back(std::move(*exposure_->block));
  else if (exposure_ && exposure_->block)
    link_.UnmapReadoutBlock(*exposure_->block);
  exposure_.reset();
  Note("the exposure failed: " + why);
  Update([&](CameraView& v) {
    v.state = CameraState::Error;
    v.imageReady = false;
    v.exposureFailure = why;
  });
}

// Sends the warm-up's next set point when one is due; an empty step means it is not time yet. The
// arrival is checked before the sending, so the last set point still goes out after warming_ is
// reset.
Outcome CameraOwner::StepWarming() {
  const std::optional<double> next = warming_->Step(Clock::now());
  if (warming_->Arrived()) warming_.reset();
  if (!next) return Outcome::Success();
  const hostkit::Exchange set = Run(u"SetCCD_tempe", hostkit::SetPointParameters(ccd_, *next));
  if (!set.Succeeded()) {
    // A refused set point ends the warm-up instead of being tried again each round.
    warming_.reset();
    return Failed(set);
  }
  return Outcome::Success();
}

// A failed reading leaves the last known temperature in the view and is not reported as an error.
void CameraOwner::ReadTemperature() {
  const hostkit::Exchange temperature = Run(u"GetCCD_tempe", {ccdLine_});
  if (!temperature.Succeeded()) return;
  if (const auto celsius = temperature.Real(u"Temperature"))
    Update([&](CameraView& v) { v.temperature = celsius; });
}

// An empty argument keeps what the view holds. A set point given while the cooler is off is only
// remembered: -10 set then is sent when the cooler is switched on.
Outcome CameraOwner::ApplyCooling(std::optional<double> setPoint, std::optional<bool> on) {
  const CameraView view = View();
  if (view.link != LinkState::Connected) return Outcome::Failure(AlpacaError::NotConnected, "the camera is not connected");
  if (!view.facts.canCool)
    return Outcome::Failure(AlpacaError::NotImplemented, "the camera reports no temperature regulation");
  const double target = setPoint.value_or(view.setPoint);
  const bool cooler = on.value_or(view.coolerOn);
  if (!cooler && view.coolerOn) {
    // Off: the set point goes back to the temperature read at connection,
    // where a resting cooler holds the sensor, at the warm-up's rate from
    // where the sensor is now.
    const double from = view.temperature.value_or(view.setPoint);
    warming_.emplace(from, ambient_, timing_.warmRatePerMinute, Clock::now());
    // The first step is sent at once, so a refusal reaches the caller; the loop sends the others.
    if (const Outcome first = StepWarming(); !first.Ok()) return first;
    Update([&](CameraView& v) {
      v.setPoint = ambient_;
      v.coolerOn = false;
    });
    return Outcome::Success();
  }
  // Nothing is sent when the cooler is merely switched on again while it is on.
  if (cooler && (setPoint || !view.coolerOn)) {
    // A warm-up still under way would overwrite the new set point at its next step.
    warming_.reset();
    const hostkit::Exchange set = Run(u"SetCCD_tempe", hostkit::SetPointParameters(ccd_, target));
    if (!set.Succeeded()) return Failed(set);
  }
  Update([&](CameraView& v) {
    v.setPoint = target;
    v.coolerOn = cooler;
  });
  return Outcome::Success();
}

Outcome CameraOwner::SetFastReadout(bool fast) {
  const CameraView view = View();
  if (view.settings.fastReadout == fast) return Outcome::Success();
  if (view.state == CameraState::Exposing || view.state == CameraState::Reading)
    return Outcome::Failure(AlpacaError::InvalidOperation, "FastReadout cannot change while an exposure runs");
  // Stored before the reconnection, since Connect reads the value from the view to open the
  // driver.
  Update([&](CameraView& v) { v.settings.fastReadout = fast; });
  if (view.link != LinkState::Connected) return Outcome::Success();
  // The setup parameter is read by "OPEN_Driver": connect again.
  const Outcome closed = Disconnect();
  if (!closed.Ok()) return closed;
  return Connect();
}

// The language does not go through Run, so a lost worker is looked for here, and before the
// module, whose value would otherwise be taken for a missing language.
Outcome CameraOwner::SetLanguage(uint32_t language) {
  const uint32_t module = link_.ActivateLanguage(language);
  TakeWorkerLoss();
  if (!link_.Alive()) return Outcome::Failure(AlpacaError::DriverFailure, View().workerLoss);
  if (module == 0)
    return Outcome::Failure(AlpacaError::InvalidValue,
                            "the plug-in has no language module for 0x" + Narrow(IntToHex(language, 4)));
  Update([&](CameraView& v) { v.language = language; });
  return Outcome::Success();
}

// Brings the owner's state in line with a worker that has ended, and does nothing when none was
// lost. A finished image stays in the view, as its memory does not depend on the worker.
void CameraOwner::TakeWorkerLoss() {
  const std::optional<std::string> loss = link_.TakeLoss();
  if (!loss) return;
  // The worker took the plug-in's state with it: nothing of the camera is open.
  exposure_.reset();
  abandonedBlocks_.clear();
  warming_.reset();
  Update([&](CameraView& view) {
    const bool running = view.state == CameraState::Exposing || view.state == CameraState::Reading;
    view.link = LinkState::Disconnected;
    view.state = CameraState::Error;
    view.percent = 0;
    // Being non-empty, this text also makes RestartPending true, so the loop starts the worker
    // again.
    view.workerLoss = *loss;
    view.connectFailure = *loss;
    if (running) view.exposureFailure = *loss;
    view.temperature.reset();
    view.coolerOn = false;
  });
}

// True only after a loss and while no connection is being made, because Connect starts the worker
// itself.
bool CameraOwner::RestartPending() const {
  if (link_.Alive()) return false;
  std::lock_guard<platform::Mutex> lock(mutex_);
  return view_.link == LinkState::Disconnected && !view_.workerLoss.empty();
}

// Brings back the worker alone; the camera stays disconnected until a client connects. After a
// success the loss text remains for clients to read, and the living worker keeps RestartPending
// false.
void CameraOwner::RestartWorker() {
  std::string why;
  if (link_.Start(why)) {
    Update([&](CameraView& view) { view.identity = link_.Identity(); });
    return;
  }
  // The start failed: the link holds the next try back, longer each time.
  link_.TakeLoss();
  Update([&](CameraView& view) {
    // The new reason replaces the old one and keeps the restart pending.
    view.workerLoss = why;
    view.connectFailure = why;
  });
}

}  // namespace ambrel::alpaca
