// CameraBench: the plug-in and the camera stand-in it drives, loaded once,
// and the measurements that the benchmark programs report. Each measurement
// runs one round (or one exposure) and returns what it timed, so that the
// programs can interleave the contenders of a figure and take the ratio of
// times measured side by side. Construct, use and destroy it on one thread.
#pragma once

#include "bench/BenchHost.h"
#include "bench/BenchSystem.h"
#include "bench/Statistics.h"
#include "hostkit/JoinableThread.h"
#include "platform/Threads.h"
#include "support/SimLibrary.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ambrel::bench {

// One round of the readout figure: the same frame read six ways.
struct ReadoutRound {
  double plugin = 0;  // seconds from "StartReadoutCCD" to the poll that reads "READOUT_COMPLETED"
  double firstRow = 0;  // seconds from "StartReadoutCCD" to the stand-in's first FLIGrabRow
  double direct = 0;  // seconds of a loop of FLIGrabRow straight into the host's buffer
  double staged = 0;  // the same loop through a row buffer copied into the host's row
  double threaded = 0;  // the staged loop on a thread started for it, the host polling meanwhile
  double threadedFirstRow = 0;
  double warm = 0;    // the staged loop on a thread that has run all along, the host polling
  double warmFirstRow = 0;
  double copy = 0;    // seconds of one memcpy of the frame into the same buffer
};

// A command timed through the export, and the camera calls it makes.
enum class Contender {
  DefaultAnswer,       // "INIT_TDIMode": dispatch and the default answer only
  Status,              // "CCDStatus" of an idle camera
  Temperature,         // "GetCCD_tempe"
  TemperatureVendor,   // FLIGetTemperature called directly
  ExposureParse,       // "InitExposure" with every parameter, the camera refusing the start
  ExposureVendor,      // the seven camera calls of that "InitExposure", each looked up by name and called directly
  ExposureStarted,     // "InitExposure" that starts the exposure and its timer
};
const char* NameOf(Contender contender);

// One exposure's end as the host sees it.
struct ExposureEnd {
  double detection = 0;  // seconds from the camera's end to the first "CCDStatus" reading it
  double command = 0;    // seconds that "InitExposure" took
};

// CPU time that the process used over a stretch of wall time, the part of
// it that the benchmark's own thread (the host's) used, and under Wine what
// the Wine server used meanwhile (serving every thread of the process).
struct IdleFigure {
  double cpuSeconds = 0;
  double hostSeconds = 0;
  double serverSeconds = -1;  // -1: not known (natively: there is no server)
  double wallSeconds = 0;
  double CorePercent() const { return Percent(cpuSeconds); }
  // The plug-in's own threads: the process without the host's thread.
  double PluginCorePercent() const { return Percent(cpuSeconds - hostSeconds); }
  bool HasServer() const { return serverSeconds >= 0; }
  double ServerCorePercent() const { return HasServer() ? Percent(serverSeconds) : 0; }
  // The plug-in's threads and the server's work, which a wait or a set
  // event of those threads causes under Wine.
  double PluginWithServerCorePercent() const { return PluginCorePercent() + ServerCorePercent(); }

private:
  double Percent(double seconds) const { return wallSeconds > 0 ? 100 * seconds / wallSeconds : 0; }
};

// The heap use of one readout, against the direct loop of the same frame.
struct ReadoutHeap {
  FrameSize frame;
  HeapCounts direct;       // the direct loop (natively: the camera library's own)
  HeapCounts readout;      // "StartReadoutCCD" and the readout thread
  HeapCounts polls;        // the "CCDStatus" polls meanwhile
  int64_t pollCount = 0;
  int64_t directPeak = 0;  // most bytes live at once above the start
  int64_t readoutPeak = 0;
  // Allocations and bytes of the plug-in's readout, the camera's removed.
  int64_t PluginAllocations() const { return readout.allocations - direct.allocations; }
  int64_t ExtraBytes() const { return readoutPeak - directPeak; }
  int64_t RowBytes() const { return static_cast<int64_t>(frame.width) * 2; }
};

// The allocations of one command on the hot paths, per call: on the host's
// thread during the call, and on the plug-in's threads meanwhile (the
// timer's worker, the readout thread), the camera's own removed.
enum class HeapCommand {
  StatusIdle,        // "CCDStatus" of an idle camera
  StatusPending,     // "CCDStatus" during an exposure
  StatusReadout,     // "CCDStatus" during a readout, with its progress line
  StatusCompleted,   // "CCDStatus" after a readout
  Temperature,       // "GetCCD_tempe", the camera asked
  TemperatureCopied, // "GetCCD_tempe" during a readout, the stored value
  ExposureStarted,   // "InitExposure" that starts the exposure and its timer
  Readout,           // a whole readout: "StartReadoutCCD" and its thread
};
const char* NameOf(HeapCommand command);
struct CommandHeap {
  HeapCommand command = HeapCommand::StatusIdle;
  int64_t calls = 0;
  HeapCounts host;     // the host's thread, during the calls
  HeapCounts threads;  // the plug-in's other threads meanwhile
  HeapCounts camera;   // the same camera calls made directly, as many times
  // The plug-in's own: everything counted less the camera's.
  double PerCall() const {
    return calls ? static_cast<double>(host.allocations + threads.allocations - camera.allocations) / calls
                 : 0;
  }
};

class CameraBench {
public:
  CameraBench();
  ~CameraBench();
  CameraBench(const CameraBench&) = delete;
  CameraBench& operator=(const CameraBench&) = delete;

  // The camera's sensor becomes exactly `frame`, described anew.
  void UseFrame(const FrameSize& frame);

  // Readout: round `round` of the frame set by UseFrame, the six ways in
  // an order that turns with the round.
  ReadoutRound MeasureReadout(int round);
  // Every later FLIGrabRow of the camera takes `ms` (0: as fast as it can).
  void SetRowDelay(int ms);

  // Seconds per call of `calls` calls in a row.
  double MeasureCommand(Contender contender, int calls);

  // One exposure of `milliseconds`, from its start to its collection.
  ExposureEnd MeasureExposureEnd(int32_t milliseconds);
  // The instants (seconds) of `ticks` successive timer ticks of a pending
  // exposure, seen as calls of FLIGetExposureStatus.
  Samples MeasureTickIntervals(int ticks);

  // An exposure of `seconds` that the host polls every 100 ms, as a host
  // does, until it is collected.
  IdleFigure MeasureIdleExposure(double seconds);
  // A readout of `rows` rows of a camera that takes `rowMs` per row, polled
  // every 100 ms.
  IdleFigure MeasureIdleReadout(int rows, int rowMs);
  // The host polling an idle camera every 100 ms for `seconds`: what the
  // other two figures cost at the least.
  IdleFigure MeasureIdlePolling(double seconds);
  // The least that a tick of 100 ms costs with the platform's own pieces:
  // a periodic timer setting an event and a thread that wakes on it and does
  // nothing, beside the same host polling. The exposure's figure against it.
  // With `askCamera`, each tick also looks up FLIGetExposureStatus and
  // calls it, as the exposure's tick must: the floor of what a tick does.
  IdleFigure MeasureIdleTickFloor(double seconds, bool askCamera);

  ReadoutHeap MeasureReadoutHeap(const FrameSize& frame);
  // The allocations of `command`, over a few calls after a warm-up.
  CommandHeap MeasureCommandHeap(HeapCommand command);

private:
  // Sets the round's plug-in times.
  void TimePluginReadout(ReadoutRound& round);
  double TimeDirectReadout(bool staged);
  void TimeThreadedReadout(ReadoutRound& round);
  void TimeWarmReadout(ReadoutRound& round);
  // Seconds from a reader's start to the poll that sees it finished, and
  // to its first row.
  struct ReaderTimes {
    double total = 0;
    double firstRow = 0;
  };
  ReaderTimes TimeReader(const std::function<void()>& start, const std::function<bool()>& finished);
  void StopWarmReader();
  void GrabStaged();
  double TimeCopy();
  void CheckFrame() const;
  // The host polling an idle camera every 100 ms for `seconds`.
  void PollFor(double seconds);
  void SaturateCallLog();

  std::unique_ptr<test::SimLibrary> sim_;
  std::unique_ptr<BenchHost> host_;
  flidev_t device_ = 0;
  FrameSize frame_;
  std::vector<uint16_t> image_;   // the host's pixel buffer
  std::vector<uint16_t> source_;  // what the copy limit copies from
  std::vector<uint16_t> row_;     // the staged loop's row buffer
  // The thread of the warm contender, started with the benchmark: it reads
  // a frame each time `warmStart_` is set, and sets `warmDone_`.
  std::unique_ptr<platform::AutoResetEvent> warmStart_;
  std::atomic<bool> warmDone_{false};
  std::atomic<bool> warmStopping_{false};
  std::unique_ptr<hostkit::JoinableThread> warmReader_;
  std::unique_ptr<CommandRecord> exposure_;
  std::unique_ptr<CommandRecord> readout_;
  AnswerRecord answer_;
};

// The machine, the plug-in build and the heap counter's scope, one line each.
std::vector<std::string> RunDescription();

}  // namespace ambrel::bench
