// The owner of one camera device: the one thread that calls its plug-in
// (through the device's worker, alpaca/PluginLink.h), and the state it keeps
// for everyone else. HTTP threads read a copy of that state
// (View) and hand the owner work (the Request* calls), waiting for it at most
// a short bound; the owner runs the work in order, polls "CCDStatus" while an
// exposure or a readout runs, starts the readout itself when the exposure
// completes, keeps the last image until the next exposure starts, reads the
// temperature now and then, brings the set point back to ambient at the
// warm-up's rate when the cooler goes off. When the worker is lost (a crash,
// an exit or a call past its limit) the device reads disconnected with
// CameraState Error and the loss as its driver error until a client
// connects again; a new worker is started when its delay has passed, and the
// image already kept stays.
//
// Every wait is bounded: at most one connection attempt is pending at a time
// (a later Connect joins it), and at most `maxWaiting` callers wait for the
// owner at once (a further change is answered at once with a driver error),
// so that HTTP threads are always left to answer reads from the kept state.
//
// Threads: construct it, call Start, RunUntil and Shutdown on the owner
// thread (one of the program's threads per device); View and the Request*
// calls on any other thread.
#pragma once

#include "alpaca/AlpacaError.h"
#include "alpaca/BinnedFrame.h"
#include "alpaca/CameraImage.h"
#include "alpaca/PluginLink.h"
#include "alpaca/ServerLog.h"
#include "hostkit/CoolingRamp.h"
#include "platform/Mutex.h"
#include "platform/Threads.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::alpaca {

enum class LinkState { Disconnected, Connecting, Connected };

// The interface's CameraState values.
enum class CameraState : int { Idle = 0, Waiting = 1, Exposing = 2, Reading = 3, Download = 4, Error = 5 };

// What the plug-in told about the camera when it connected.
struct CameraFacts {
  std::string sensorName;      // "InfoCCD_NAME"
  std::string systemName;      // "SystemName" of "OPEN_Driver"
  double pixelSizeX = 0;       // micrometres, from "InfoCCD_PixelsSizeX" (nanometres)
  double pixelSizeY = 0;
  double exposureMax = 0;      // seconds, from "InfoCCD_MaxExposureTime" (milliseconds)
  bool canCool = false;        // "InfoCCD_HasRegulationTempCaps"
  bool hasShutter = false;     // "InfoCCD_HasEmbeddedShutter"
  bool isColor = false;        // "InfoCCD_IsColorCCD"
  struct Mode {
    std::string name;          // "ModeName"
    hostkit::ReadoutGeometry area;  // "WidthPixels", "HeightPixels", prescan and overscan
    int bitsPerPixel = 16;     // "BitPerPixels"
    bool binning = false;      // "HasBinningCaps"
    bool anyBinning = false;   // "AllBinningPossible"
  };
  std::vector<Mode> modes;     // "GetClockModes" 1 .. "InfoCCD_ClockModes"
};

// What a client sets before an exposure; the server keeps it.
struct FrameSettings {
  int binX = 1;
  int binY = 1;
  int startX = 0;
  int startY = 0;
  int numX = 0;  // 0 until the first connection sets the whole visible area
  int numY = 0;
  int readoutMode = 0;
  bool fastReadout = false;
};

// A copy of the owner's state.
struct CameraView {
  hostkit::DriverIdentity identity;
  std::string listedCamera;  // "SystemName=" of the listing at start; empty: none attached
  std::string listingText;   // what the listing at start said when it found no camera
  LinkState link = LinkState::Disconnected;
  std::string connectFailure;  // why the last connection failed
  std::string workerLoss;      // what ended the plug-in's worker, until a client connects again
  CameraFacts facts;
  FrameSettings settings;
  CameraState state = CameraState::Idle;
  int percent = 0;
  bool imageReady = false;
  std::string exposureFailure;  // why the last exposure gave no image
  std::optional<double> lastDuration;
  std::string lastStart;  // ISO 8601 UTC; empty before the first exposure
  std::optional<double> temperature;
  double setPoint = 0;  // the set point last set: a client's, or ambient once the cooler went off
  bool coolerOn = false;
  uint32_t language = 0;  // the last language switched to; 0: the plug-in's own
  std::shared_ptr<const CameraImage> image;

  const CameraFacts::Mode* Mode() const;
};

class CameraOwner {
public:
  struct Timing {
    uint32_t pollMs = 50;          // "CCDStatus" while an exposure or a readout runs
    uint32_t finalPollMs = 2;      // once the exposure's time is up, and near the readout's end
    uint32_t temperatureMs = 2000; // "GetCCD_tempe" while connected
    uint32_t requestBoundMs = 5000;
    uint32_t connectBoundMs = 8000;
    int maxWaiting = 4;            // callers waiting for the owner at once (half the HTTP threads)
    double warmRatePerMinute = 3.0;  // the set point's way back to ambient when the cooler goes off
  };

  // `ccd`: the camera record ("CCD#") every command names.
  CameraOwner(PluginLink& link, Timing timing, int ccd = 1);
  ~CameraOwner();
  CameraOwner(const CameraOwner&) = delete;
  CameraOwner& operator=(const CameraOwner&) = delete;

  // Before Start: connections, disconnections and failed exposures go to
  // `log` (may be null; it must outlive the owner).
  void SetLog(ServerLog* log) { log_ = log; }

  // Owner thread. The worker started, and the listing at start: the
  // identification and the camera found; the camera library is released
  // again.
  void Start();
  // Runs until `stop` answers true: asked at least every 2 s, and at
  // once after a Wake.
  void RunUntil(const std::function<bool()>& stop);
  // An exposure aborted, the driver closed; outstanding requests fail.
  // What happened, for the stop line: "the driver is closed", "no camera was
  // connected" or why the close gave up.
  std::string Shutdown();
  // Wakes the owner at once (from a signal handler's thread too).
  void Wake();

  // Any thread.
  CameraView View() const;
  // Connect: starts connecting and returns (Connecting true until done).
  Outcome RequestConnect(bool wait);
  Outcome RequestDisconnect();
  Outcome RequestStartExposure(double duration, bool light);
  Outcome RequestAbortExposure();
  Outcome RequestSetPoint(double celsius);
  Outcome RequestCoolerOn(bool on);
  Outcome RequestFastReadout(bool fast);
  Outcome RequestLanguage(uint32_t language);
  // A setting kept by the server; `change` checks and changes it.
  Outcome ChangeSettings(const std::function<Outcome(FrameSettings&, const CameraView&)>& change);

private:
  struct Pending;
  using Clock = std::chrono::steady_clock;

  static std::shared_ptr<Pending> MakePending(const char* what, std::function<Outcome()> task);
  // Queues the work and wakes the owner; refused once Shutdown has begun
  // (the owner would never run it) or when the work has no event to signal.
  Outcome Enqueue(const std::shared_ptr<Pending>& pending);
  // Hands `task` to the owner and waits at most `boundMs` for its outcome.
  Outcome Call(const char* what, std::function<Outcome()> task, uint32_t boundMs);
  // Waits at most `boundMs` for work already queued; refused at once when
  // `maxWaiting` callers wait already.
  Outcome Await(const std::shared_ptr<Pending>& pending, uint32_t boundMs);
  // The owner's end of a piece of work: its outcome, every waiter woken.
  void Finish(const std::shared_ptr<Pending>& pending, Outcome outcome);
  void RunTasks();
  void Tick();
  // How long the owner may sleep before the next thing due (at most 2 s).
  uint32_t WaitMs() const;
  // The link and the camera's state, without copying the rest of the view.
  struct Phase {
    LinkState link;
    CameraState state;
  };
  Phase PhaseNow() const;
  // The next "CCDStatus" of the exposure or readout under way.
  void SchedulePoll();

  // The work, on the owner thread.
  Outcome Connect();
  Outcome Disconnect();
  Outcome StartExposure(double duration, bool light);
  Outcome AbortExposure();
  Outcome ApplyCooling(std::optional<double> setPoint, std::optional<bool> on);
  Outcome SetFastReadout(bool fast);
  Outcome SetLanguage(uint32_t language);
  void PollStatus();
  void StartReadout();
  void FinishReadout();
  void FailExposure(const std::string& why);
  void ReadTemperature();
  // The worker's loss, when the link has one to tell: the device reads lost.
  void TakeWorkerLoss();
  // A worker was lost and none runs: a new one is due once its delay has passed.
  bool RestartPending() const;
  void RestartWorker();
  // The warm-up's next set point, when one is due.
  Outcome StepWarming();
  hostkit::Exchange Run(const std::u16string& name, const std::vector<std::u16string>& parameters = {});
  void CloseQuietly();
  void Note(const std::string& text) {
    if (log_) log_->Info(text);
  }

  template <typename F>
  void Update(F&& change) {
    std::lock_guard<platform::Mutex> lock(mutex_);
    change(view_);
  }

  PluginLink& link_;
  const Timing timing_;
  const int ccd_;
  const std::u16string ccdLine_;  // "CCD#=1"
  ServerLog* log_ = nullptr;
  std::unique_ptr<platform::AutoResetEvent> wake_;

  mutable platform::Mutex mutex_;  // guards view_, queue_, activity_, connecting_, waiting_, the Pendings
  CameraView view_;
  std::deque<std::shared_ptr<Pending>> queue_;
  std::shared_ptr<Pending> connecting_;  // the one connection attempt queued or running
  int waiting_ = 0;                      // callers in Await
  std::string activity_;  // the command the owner is in, for messages
  bool shutDown_ = false;

  // Owner thread only.
  struct Exposure {
    BinnedFrame frame;
    double duration = 0;
    Clock::time_point started;
    Clock::time_point readoutStarted;  // when "StartReadoutCCD" answered
    int readoutPercent = 0;            // the last "ReadoutProgression"
    std::optional<ReadoutBlock> block;  // the plug-in writes it during the readout
    int failedPolls = 0;
  };
  std::optional<Exposure> exposure_;
  std::vector<ReadoutBlock> abandonedBlocks_;  // readouts given up: the worker keeps them mapped until the close
  double ambient_ = 20;
  std::optional<hostkit::CoolingRamp> warming_;  // the set point on its way to ambient
  Clock::time_point nextPoll_{};
  Clock::time_point nextTemperature_{};
};

}  // namespace ambrel::alpaca
