#include "bench/CameraBench.h"

#include "hostkit/JoinableThread.h"
#include "platform/Library.h"
#include "platform/Threads.h"
#include "sim/SimControl.h"

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace ambrel::bench {

namespace {

// The stand-in keeps the first lines of its call log as text; past them it
// only counts. The benchmarks fill the text first, so that it does not grow
// under one contender and not under another.
constexpr int kCallLogTextLines = 200000;
constexpr auto kHostPollPeriod = std::chrono::milliseconds(100);
constexpr int32_t kSimIoError = -5;
// How often the host polls during a timed readout: far more often than a
// real host (every 100 ms), so that the end is seen within 20 µs of the
// readout thread's last store.
constexpr auto kReadoutPollPause = std::chrono::microseconds(20);

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void SpinFor(std::chrono::microseconds pause) {
  const Clock::time_point until = Clock::now() + pause;
  while (Clock::now() < until) {
  }
}

}  // namespace

const char* NameOf(Contender contender) {
  switch (contender) {
    case Contender::DefaultAnswer: return "INIT_TDIMode (dispatch, default answer)";
    case Contender::Status: return "CCDStatus";
    case Contender::Temperature: return "GetCCD_tempe";
    case Contender::TemperatureVendor: return "FLIGetTemperature, direct";
    case Contender::ExposureParse: return "InitExposure, full parse";
    case Contender::ExposureVendor: return "its 7 camera calls and lookups, direct";
    case Contender::ExposureStarted: return "InitExposure, exposure and timer started";
  }
  return "?";
}

CameraBench::CameraBench() {
  UsePrivateSettingsStore();
  sim_ = std::make_unique<test::SimLibrary>("full");
  platform::SetLibrarySearchDirectory(Wide(test::SimLibrary::Directory("full")));
  host_ = std::make_unique<BenchHost>();
  HeapCounter::Install(host_->Library());
  host_->OpenAndDescribe();
  char name[] = "flipro0";
  if (sim_->Fli().FLIOpen(&device_, name, kFliDomainUsbCamera) != 0)
    throw std::runtime_error("the camera stand-in refused a second handle");
  SaturateCallLog();
  warmStart_ = platform::AutoResetEvent::Create();
  if (!warmStart_) throw std::runtime_error("no event for the warm reader");
  warmReader_ = std::make_unique<hostkit::JoinableThread>([this] {
    for (;;) {
      warmStart_->Wait(platform::kInfinite);
      if (warmStopping_.load()) return;
      GrabStaged();
      warmDone_ = true;
    }
  });
}

CameraBench::~CameraBench() {
  StopWarmReader();
  host_->Close();
  sim_->Fli().FLIClose(device_);
  host_.reset();
  sim_.reset();
  platform::SetLibrarySearchDirectory(u"");
}

void CameraBench::SaturateCallLog() {
  double temperature = 0;
  for (int k = 0; k < kCallLogTextLines; ++k) sim_->Fli().FLIGetTemperature(device_, &temperature);
}

void CameraBench::UseFrame(const FrameSize& frame) {
  const auto& sim = sim_->Sim();
  sim.SetArrayArea(0, 0, frame.width, frame.height);
  sim.SetVisibleArea(0, 0, frame.width, frame.height);
  host_->Expect(CommandRecord(u"GetCCD_infos", {u"CCD#=1"}), "GetCCD_infos");
  frame_ = frame;
  image_.assign(frame.Pixels(), 0);
  source_.assign(frame.Pixels(), 0x1234);
  row_.assign(static_cast<size_t>(frame.width), 0);
  exposure_ = std::make_unique<CommandRecord>(BenchHost::ExposureCommand(frame, 0));
  readout_ = std::make_unique<CommandRecord>(BenchHost::ReadoutCommand(image_.data()));
}

// The first and the last pixel of the frame just read, against the pattern
// of the camera's last exposure: a readout that read nothing, or the wrong
// frame, fails the benchmark.
void CameraBench::CheckFrame() const {
  const int32_t number = sim_->Sim().FrameNumber();
  if (image_.front() != SimPatternPixel(number, 0, 0) ||
      image_.back() != SimPatternPixel(number, frame_.width - 1, frame_.height - 1))
    throw std::runtime_error("the frame read does not hold the camera's image");
}

void CameraBench::TimePluginReadout(ReadoutRound& round) {
  const ReaderTimes times = TimeReader(
      [this] {
        if (!host_->Ask(*readout_, answer_) || answer_.Line(1) != u"SUCCES")
          throw std::runtime_error("StartReadoutCCD did not succeed");
      },
      [this] { return answer_.Line(2) == u"READOUT_COMPLETED"; });
  round.plugin = times.total;
  round.firstRow = times.firstRow;
}

// The staged loop is what a readout has to do at the least: the camera
// writes each row into a buffer of its own, and only a row it delivered
// whole is copied into the host's buffer.
double CameraBench::TimeDirectReadout(bool staged) {
  host_->ExposeAndCollect(*exposure_);
  const TFLIGrabRow grabRow = sim_->Fli().FLIGrabRow;
  const auto width = static_cast<uint32_t>(frame_.width);
  const Clock::time_point start = Clock::now();
  uint16_t* row = image_.data();
  if (staged) {
    GrabStaged();
  } else {
    for (int32_t r = 0; r < frame_.height; ++r, row += width)
      if (grabRow(device_, row, width) != 0) throw std::runtime_error("FLIGrabRow failed");
  }
  const Clock::time_point end = Clock::now();
  CheckFrame();
  return SecondsBetween(start, end);
}

void CameraBench::GrabStaged() {
  const TFLIGrabRow grabRow = sim_->Fli().FLIGrabRow;
  const auto width = static_cast<uint32_t>(frame_.width);
  const size_t rowBytes = width * sizeof(uint16_t);
  uint16_t* row = image_.data();
  for (int32_t r = 0; r < frame_.height; ++r, row += width) {
    if (grabRow(device_, row_.data(), width) != 0) throw std::runtime_error("FLIGrabRow failed");
    std::memcpy(row, row_.data(), rowBytes);
  }
}

// What the plug-in's readout is without the plug-in: the staged loop on a
// thread started for it, while the host polls "CCDStatus" as it does during
// a readout, until the thread is done.
void CameraBench::TimeThreadedReadout(ReadoutRound& round) {
  std::atomic<bool> done{false};
  std::unique_ptr<hostkit::JoinableThread> reader;
  const ReaderTimes times = TimeReader(
      [&] {
        reader = std::make_unique<hostkit::JoinableThread>([&] {
          GrabStaged();
          done = true;
        });
      },
      [&] { return done.load(); });
  reader->Join();
  round.threaded = times.total;
  round.threadedFirstRow = times.firstRow;
}

// The staged loop on a thread that was started with the benchmark and has
// waited for this frame: what a thread costs once it is no longer new.
void CameraBench::TimeWarmReadout(ReadoutRound& round) {
  warmDone_ = false;
  const ReaderTimes times =
      TimeReader([this] { warmStart_->Set(); }, [this] { return warmDone_.load(); });
  round.warm = times.total;
  round.warmFirstRow = times.firstRow;
}

// A frame exposed and collected, then `start`, then the host's polls until
// `finished` holds after one. Polled with a spin of 20 µs between polls (a
// poll that gave its processor away could see the end a time slice late).
// The first row is the instant at which the stand-in's count of FLIGrabRow
// calls first moves, looked at between the polls; every reader is watched
// the same way, and its frame checked.
CameraBench::ReaderTimes CameraBench::TimeReader(const std::function<void()>& start,
                                                 const std::function<bool()>& finished) {
  host_->ExposeAndCollect(*exposure_);
  const int32_t grabsBefore = sim_->Sim().CallCount("FLIGrabRow");
  const CommandRecord& status = BenchHost::StatusCommand();
  const Clock::time_point begin = Clock::now();
  start();
  Clock::time_point firstRow{};
  bool rowSeen = false;
  do {
    SpinFor(kReadoutPollPause);
    if (!rowSeen && sim_->Sim().CallCount("FLIGrabRow") != grabsBefore) {
      firstRow = Clock::now();
      rowSeen = true;
    }
    host_->Ask(status, answer_);
  } while (!finished());
  const Clock::time_point end = Clock::now();
  CheckFrame();
  return {SecondsBetween(begin, end), SecondsBetween(begin, rowSeen ? firstRow : end)};
}

void CameraBench::StopWarmReader() {
  if (!warmReader_) return;
  warmStopping_ = true;
  warmStart_->Set();
  warmReader_->Join();
  warmReader_.reset();
}

double CameraBench::TimeCopy() {
  const Clock::time_point start = Clock::now();
  std::memcpy(image_.data(), source_.data(), frame_.Bytes());
  const Clock::time_point end = Clock::now();
  if (image_.back() != source_.back()) throw std::runtime_error("the copy went wrong");
  return SecondsBetween(start, end);
}

ReadoutRound CameraBench::MeasureReadout(int round) {
  ReadoutRound result;
  constexpr int kContenders = 6;
  for (int k = 0; k < kContenders; ++k) {
    switch ((round + k) % kContenders) {
      case 0: TimePluginReadout(result); break;
      case 1: result.direct = TimeDirectReadout(false); break;
      case 2: result.staged = TimeDirectReadout(true); break;
      case 3: TimeThreadedReadout(result); break;
      case 4: TimeWarmReadout(result); break;
      default: result.copy = TimeCopy(); break;
    }
  }
  return result;
}

void CameraBench::SetRowDelay(int ms) { sim_->Sim().SetDelay("FLIGrabRow", ms); }

double CameraBench::MeasureCommand(Contender contender, int calls) {
  const auto& fli = sim_->Fli();
  const auto& sim = sim_->Sim();
  const auto timeCalls = [calls](auto&& call) {
    const Clock::time_point start = Clock::now();
    for (int k = 0; k < calls; ++k) call();
    return SecondsBetween(start, Clock::now()) / calls;
  };
  const auto timeCommand = [&](const CommandRecord& command) {
    return timeCalls([&] { host_->Ask(command, answer_); });
  };
  switch (contender) {
    case Contender::DefaultAnswer: {
      static const CommandRecord command(u"INIT_TDIMode", {});
      return timeCommand(command);
    }
    case Contender::Status:
      return timeCommand(BenchHost::StatusCommand());
    case Contender::Temperature: {
      static const CommandRecord command(u"GetCCD_tempe", {u"CCD#=1"});
      return timeCommand(command);
    }
    case Contender::TemperatureVendor: {
      double temperature = 0;
      return timeCalls([&] { fli.FLIGetTemperature(device_, &temperature); });
    }
    case Contender::ExposureParse: {
      // The camera refuses the start: every parameter is read and every
      // other camera call made, and no timer is started.
      sim.FailFunction("FLIExposeFrame", kSimIoError, 0, -1);
      const double seconds = timeCommand(*exposure_);
      sim.ClearFaults();
      if (answer_.Line(2) != u"FAILED Call to FLIExposeFrame has failed !")
        throw std::runtime_error("InitExposure did not reach the start of the exposure");
      return seconds;
    }
    case Contender::ExposureVendor: {
      sim.FailFunction("FLIExposeFrame", kSimIoError, 0, -1);
      // Each function looked up by name before its call, as the plug-in
      // does at every command.
      const auto find = [this](auto function, const char* name) {
        return reinterpret_cast<decltype(function)>(sim_->Find(name));
      };
      const double seconds = timeCalls([&] {
        find(fli.FLISetExposureTime, "FLISetExposureTime")(device_, 0);
        find(fli.FLISetHBin, "FLISetHBin")(device_, 1);
        find(fli.FLISetVBin, "FLISetVBin")(device_, 1);
        find(fli.FLISetImageArea, "FLISetImageArea")(device_, 0, 0, frame_.width, frame_.height);
        find(fli.FLISetNFlushes, "FLISetNFlushes")(device_, 2);
        find(fli.FLISetFrameType, "FLISetFrameType")(device_, kFliFrameNormal);
        find(fli.FLIExposeFrame, "FLIExposeFrame")(device_);
      });
      sim.ClearFaults();
      return seconds;
    }
    case Contender::ExposureStarted: {
      // Each one replaces the exposure and the timer of the one before.
      const double seconds = timeCommand(*exposure_);
      host_->PollUntil(u"EXPOSURE_COMPLETED");
      host_->PollUntil(u"Idle");
      return seconds;
    }
  }
  return 0;
}

ExposureEnd CameraBench::MeasureExposureEnd(int32_t milliseconds) {
  const CommandRecord exposure = BenchHost::ExposureCommand(frame_, milliseconds);
  const CommandRecord& status = BenchHost::StatusCommand();
  const TFLIGetExposureStatus exposureStatus = sim_->Fli().FLIGetExposureStatus;
  ExposureEnd result;
  const Clock::time_point start = Clock::now();
  if (!host_->Ask(exposure, answer_) || answer_.Line(1) != u"SUCCES")
    throw std::runtime_error("InitExposure did not succeed");
  result.command = SecondsBetween(start, Clock::now());
  // The camera's end is the first instant at which it reports no time left;
  // the host's detection is the start of the first poll that reads the end.
  bool ended = false;
  Clock::time_point end{};
  for (;;) {
    if (!ended) {
      int32_t left = 1;
      exposureStatus(device_, &left);
      if (left <= 0) {
        ended = true;
        end = Clock::now();
      }
    }
    const Clock::time_point poll = Clock::now();
    host_->Ask(status, answer_);
    if (answer_.Line(2) == u"EXPOSURE_COMPLETED") {
      result.detection = ended ? SecondsBetween(end, poll) : 0;
      break;
    }
    if (SecondsBetween(start, poll) > 60) throw std::runtime_error("the exposure never ended");
  }
  host_->PollUntil(u"Idle");
  return result;
}

Samples CameraBench::MeasureTickIntervals(int ticks) {
  const auto& sim = sim_->Sim();
  sim.HoldExposure(1);
  host_->Expect(BenchHost::ExposureCommand(frame_, 1000), "InitExposure");
  std::vector<Clock::time_point> seen;
  int32_t count = sim.CallCount("FLIGetExposureStatus");
  const Clock::time_point start = Clock::now();
  while (static_cast<int>(seen.size()) < ticks) {
    const int32_t now = sim.CallCount("FLIGetExposureStatus");
    if (now != count) {
      seen.push_back(Clock::now());
      count = now;
    } else {
      SpinFor(std::chrono::microseconds(20));
    }
    if (SecondsBetween(start, Clock::now()) > 120) throw std::runtime_error("the timer stopped");
  }
  sim.HoldExposure(0);
  host_->PollUntil(u"EXPOSURE_COMPLETED");
  host_->PollUntil(u"Idle");
  Samples intervals;
  for (size_t k = 1; k < seen.size(); ++k) intervals.Add(SecondsBetween(seen[k - 1], seen[k]));
  return intervals;
}

namespace {

// The CPU time of the stretch from its construction to Read: the process's,
// the host thread's and the Wine server's.
class IdleMeter {
public:
  IdleMeter()
      : cpu_(ProcessCpuSeconds()), host_(ThreadCpuSeconds()), server_(ServerCpuSeconds()),
        start_(Clock::now()) {}

  IdleFigure Read() const {
    IdleFigure figure;
    figure.cpuSeconds = ProcessCpuSeconds() - cpu_;
    figure.hostSeconds = ThreadCpuSeconds() - host_;
    const double server = ServerCpuSeconds();
    figure.serverSeconds = server >= 0 && server_ >= 0 ? server - server_ : -1;
    figure.wallSeconds = SecondsBetween(start_, Clock::now());
    return figure;
  }

private:
  double cpu_, host_, server_;
  Clock::time_point start_;
};

}  // namespace

IdleFigure CameraBench::MeasureIdleExposure(double seconds) {
  const CommandRecord exposure =
      BenchHost::ExposureCommand(frame_, static_cast<int32_t>(seconds * 1000));
  const CommandRecord& status = BenchHost::StatusCommand();
  const IdleMeter meter;
  host_->Expect(exposure, "InitExposure");
  do {
    std::this_thread::sleep_for(kHostPollPeriod);
    host_->Ask(status, answer_);
  } while (answer_.Line(2) != u"EXPOSURE_COMPLETED");
  return meter.Read();
}

IdleFigure CameraBench::MeasureIdleReadout(int rows, int rowMs) {
  const FrameSize saved = frame_;
  UseFrame({64, rows});
  host_->ExposeAndCollect(*exposure_);
  sim_->Sim().SetDelay("FLIGrabRow", rowMs);
  const CommandRecord& status = BenchHost::StatusCommand();
  const IdleMeter meter;
  host_->Expect(*readout_, "StartReadoutCCD");
  do {
    std::this_thread::sleep_for(kHostPollPeriod);
    host_->Ask(status, answer_);
  } while (answer_.Line(2) != u"READOUT_COMPLETED");
  const IdleFigure figure = meter.Read();
  sim_->Sim().SetDelay("FLIGrabRow", 0);
  CheckFrame();
  if (saved.width > 0) UseFrame(saved);
  return figure;
}

IdleFigure CameraBench::MeasureIdlePolling(double seconds) {
  const IdleMeter meter;
  PollFor(seconds);
  return meter.Read();
}

// The timer, its event and its thread are started and stopped within the
// measured stretch, as the exposure's are within its own.
IdleFigure CameraBench::MeasureIdleTickFloor(double seconds, bool askCamera) {
  const IdleMeter meter;
  const std::unique_ptr<platform::AutoResetEvent> tick = platform::AutoResetEvent::Create();
  if (!tick) throw std::runtime_error("no event for the tick floor");
  std::atomic<bool> stopping{false};
  hostkit::JoinableThread worker([&] {
    while (!stopping.load()) {
      tick->Wait(platform::kInfinite);
      if (!askCamera) continue;
      // What the protocol has each tick do: look the function up, ask.
      int32_t timeLeft = 0;
      if (const auto status = reinterpret_cast<TFLIGetExposureStatus>(sim_->Find("FLIGetExposureStatus")))
        status(device_, &timeLeft);
    }
  });
  const uint32_t timer = platform::StartPeriodicTimer(100, 100, *tick);
  PollFor(seconds);
  platform::KillPeriodicTimer(timer);
  stopping = true;
  tick->Set();
  worker.Join();
  if (timer == 0) throw std::runtime_error("no periodic timer for the tick floor");
  return meter.Read();
}

void CameraBench::PollFor(double seconds) {
  const CommandRecord& status = BenchHost::StatusCommand();
  const Clock::time_point start = Clock::now();
  while (SecondsBetween(start, Clock::now()) < seconds) {
    std::this_thread::sleep_for(kHostPollPeriod);
    host_->Ask(status, answer_);
  }
}

ReadoutHeap CameraBench::MeasureReadoutHeap(const FrameSize& frame) {
  if (!HeapCounter::Available()) throw std::runtime_error("this build counts no allocations");
  UseFrame(frame);
  // One readout each way first: what the first readout of a run sets up
  // once (the readouts' shared count, thread bookkeeping, the stand-in's
  // tables) is not a cost of every readout.
  ReadoutRound warmUp;
  TimePluginReadout(warmUp);
  TimeDirectReadout(false);
  ReadoutHeap result;
  result.frame = frame;

  host_->ExposeAndCollect(*exposure_);
  const TFLIGrabRow grabRow = sim_->Fli().FLIGrabRow;
  const auto width = static_cast<uint32_t>(frame.width);
  HeapCounter::Begin();
  HeapCounter::SetLane(HeapLane::Direct);
  uint16_t* row = image_.data();
  for (int32_t r = 0; r < frame.height; ++r, row += width) grabRow(device_, row, width);
  HeapCounter::SetLane(HeapLane::Idle);
  result.direct = HeapCounter::Lane(HeapLane::Direct);
  result.directPeak = HeapCounter::PeakRise();
  CheckFrame();

  host_->ExposeAndCollect(*exposure_);
  const CommandRecord& status = BenchHost::StatusCommand();
  HeapCounter::Begin();
  HeapCounter::SetLane(HeapLane::Start);
  host_->Ask(*readout_, answer_);
  HeapCounter::SetLane(HeapLane::Poll);
  do {
    host_->Ask(status, answer_);
    ++result.pollCount;
  } while (answer_.Line(2) != u"READOUT_COMPLETED");
  HeapCounter::SetLane(HeapLane::Idle);
  const HeapCounts start = HeapCounter::Lane(HeapLane::Start);
  const HeapCounts thread = HeapCounter::Lane(HeapLane::OtherThreads);
  result.readout = {start.allocations + thread.allocations, start.bytes + thread.bytes};
  result.polls = HeapCounter::Lane(HeapLane::Poll);
  result.readoutPeak = HeapCounter::PeakRise();
  CheckFrame();
  return result;
}

const char* NameOf(HeapCommand command) {
  switch (command) {
    case HeapCommand::StatusIdle: return "CCDStatus, idle";
    case HeapCommand::StatusPending: return "CCDStatus, exposure pending";
    case HeapCommand::StatusReadout: return "CCDStatus, readout in progress";
    case HeapCommand::StatusCompleted: return "CCDStatus, readout completed";
    case HeapCommand::Temperature: return "GetCCD_tempe, camera asked";
    case HeapCommand::TemperatureCopied: return "GetCCD_tempe, during a readout";
    case HeapCommand::ExposureStarted: return "InitExposure, exposure and timer started";
    case HeapCommand::Readout: return "readout, StartReadoutCCD and its thread";
  }
  return "?";
}

// Each figure is taken after the same command has run once uncounted, so
// that what a run sets up once (tables reaching their size, the stand-in's
// call log) is not counted as every call's. The stand-in allocates nothing
// per call once its call log is full (SaturateCallLog), so what is counted
// is the plug-in's.
CommandHeap CameraBench::MeasureCommandHeap(HeapCommand command) {
  if (!HeapCounter::Available()) throw std::runtime_error("this build counts no allocations");
  UseFrame({1024, 1024});
  CommandHeap result;
  result.command = command;
  const CommandRecord& status = BenchHost::StatusCommand();
  static const CommandRecord temperature(u"GetCCD_tempe", {u"CCD#=1"});
  // Commands that start no thread: the host's thread alone is theirs (a
  // readout running meanwhile allocates in the stand-in's FLIGrabRow).
  const auto countCalls = [&](const CommandRecord& record, int calls) {
    host_->Ask(record, answer_);
    HeapCounter::Begin();
    HeapCounter::SetLane(HeapLane::Poll);
    for (int k = 0; k < calls; ++k) host_->Ask(record, answer_);
    HeapCounter::SetLane(HeapLane::Idle);
    result.calls = calls;
    result.host = HeapCounter::Lane(HeapLane::Poll);
  };
  // The camera calls alone, counted the same way.
  const auto countCamera = [&](int calls, auto&& call) {
    call();
    HeapCounter::Begin();
    HeapCounter::SetLane(HeapLane::Direct);
    for (int k = 0; k < calls; ++k) call();
    HeapCounter::SetLane(HeapLane::Idle);
    result.camera = HeapCounter::Lane(HeapLane::Direct);
  };
  const auto& fli = sim_->Fli();
  const auto slowReadout = [&] {
    UseFrame({64, 40});
    host_->ExposeAndCollect(*exposure_);
    sim_->Sim().SetDelay("FLIGrabRow", 5);
    host_->Expect(*readout_, "StartReadoutCCD");
    // Past the first row, so that the progress line is written.
    while (host_->Ask(status, answer_), answer_.Line(3) == u"ReadoutProgression = 0") {
    }
  };
  const auto endReadout = [&] {
    host_->PollUntil(u"READOUT_COMPLETED");
    sim_->Sim().SetDelay("FLIGrabRow", 0);
  };
  switch (command) {
    case HeapCommand::StatusIdle:
      host_->ExposeAndCollect(*exposure_);
      countCalls(status, 100);
      break;
    case HeapCommand::StatusPending:
      sim_->Sim().HoldExposure(1);
      host_->Expect(BenchHost::ExposureCommand(frame_, 1000), "InitExposure");
      countCalls(status, 100);
      sim_->Sim().HoldExposure(0);
      host_->PollUntil(u"EXPOSURE_COMPLETED");
      host_->PollUntil(u"Idle");
      break;
    case HeapCommand::StatusReadout:
      slowReadout();
      countCalls(status, 20);
      if (answer_.LineCount() != 3) throw std::runtime_error("the readout ended before its polls");
      endReadout();
      break;
    case HeapCommand::StatusCompleted:
      slowReadout();
      endReadout();
      countCalls(status, 100);
      break;
    case HeapCommand::Temperature: {
      countCalls(temperature, 100);
      double value = 0;
      countCamera(100, [&] { fli.FLIGetTemperature(device_, &value); });
      break;
    }
    case HeapCommand::TemperatureCopied:
      slowReadout();
      countCalls(temperature, 20);
      if (answer_.Line(3) != u"Copied=True") throw std::runtime_error("the readout ended before its polls");
      endReadout();
      break;
    case HeapCommand::ExposureStarted: {
      // Each start replaces the exposure and the timer of the one before;
      // the polls that collect it are not counted.
      const CommandRecord exposure = BenchHost::ExposureCommand(frame_, 100000);
      host_->Expect(exposure, "InitExposure");
      constexpr int kStarts = 10;
      HeapCounts host, threads;
      for (int k = 0; k < kStarts; ++k) {
        HeapCounter::Begin();
        HeapCounter::SetLane(HeapLane::Start);
        host_->Ask(exposure, answer_);
        HeapCounter::SetLane(HeapLane::Idle);
        host.allocations += HeapCounter::Lane(HeapLane::Start).allocations;
        host.bytes += HeapCounter::Lane(HeapLane::Start).bytes;
        threads.allocations += HeapCounter::Lane(HeapLane::OtherThreads).allocations;
        threads.bytes += HeapCounter::Lane(HeapLane::OtherThreads).bytes;
      }
      result.calls = kStarts;
      result.host = host;
      result.threads = threads;
      host_->Expect(CommandRecord(u"AbortExposure", {u"CCD#=1"}), "AbortExposure");
      host_->PollUntil(u"Idle");
      // Its seven camera calls, and the cancel of the exposure it replaces.
      countCamera(kStarts, [&] {
        fli.FLISetExposureTime(device_, 100000);
        fli.FLISetHBin(device_, 1);
        fli.FLISetVBin(device_, 1);
        fli.FLISetImageArea(device_, 0, 0, frame_.width, frame_.height);
        fli.FLISetNFlushes(device_, 2);
        fli.FLISetFrameType(device_, kFliFrameNormal);
        fli.FLIExposeFrame(device_);
      });
      fli.FLICancelExposure(device_);
      break;
    }
    case HeapCommand::Readout: {
      UseFrame({1024, 256});
      ReadoutRound warmUp;
      TimePluginReadout(warmUp);
      host_->ExposeAndCollect(*exposure_);
      HeapCounter::Begin();
      HeapCounter::SetLane(HeapLane::Start);
      host_->Ask(*readout_, answer_);
      HeapCounter::SetLane(HeapLane::Poll);
      do {
        host_->Ask(status, answer_);
      } while (answer_.Line(2) != u"READOUT_COMPLETED");
      // The thread may still be on its way out: its last frees and the
      // system's own bookkeeping are not the plug-in's allocations.
      platform::SleepMs(20);
      HeapCounter::SetLane(HeapLane::Idle);
      result.calls = 1;
      const HeapCounts start = HeapCounter::Lane(HeapLane::Start);
      const HeapCounts polls = HeapCounter::Lane(HeapLane::Poll);
      result.host = {start.allocations + polls.allocations, start.bytes + polls.bytes};
      result.threads = HeapCounter::Lane(HeapLane::OtherThreads);
      CheckFrame();
      host_->ExposeAndCollect(*exposure_);
      const TFLIGrabRow grabRow = fli.FLIGrabRow;
      const auto width = static_cast<uint32_t>(frame_.width);
      int32_t row = 0;
      countCamera(frame_.height, [&] {
        grabRow(device_, image_.data() + static_cast<size_t>(row++ % frame_.height) * width, width);
      });
      break;
    }
  }
  UseFrame({1024, 1024});
  return result;
}

std::vector<std::string> RunDescription() {
  return {"machine: " + MachineDescription(),
          std::string("heap counter: ") + HeapCounter::Scope(),
          std::string("cpu time: ") + CpuAccounting(),
          std::string("server cpu time: ") + ServerAccounting()};
}

}  // namespace ambrel::bench
