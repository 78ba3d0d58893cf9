// The figures that both benchmark programs report, gathered round by round
// from CameraBench's measurements, with their ratios and goals. Plain
// values, one thread.
#pragma once

#include "bench/CameraBench.h"
#include "bench/Statistics.h"

#include <vector>

namespace ambrel::bench {

// What each figure aims at.
// The plug-in's readout time / the staged loop's on a thread started for it.
constexpr double kReadoutGoal = 1.02;
// Idle CPU during an exposure / a bare tick's (under Wine with the server's).
constexpr double kIdleGoal = 1.2;
constexpr double kTickPeriodSeconds = 0.1;   // the exposure timer's period

// The frame sides of the readout figure, the rounds of each, and the
// exposures of the end-of-exposure figure.
inline const std::vector<int32_t> kReadoutSides = {1024, 2048, 4096, 8192};
constexpr int kReadoutRounds = 15;
// The same readout from a camera that takes a millisecond a row, as a real
// one over USB takes longer still.
constexpr FrameSize kPacedFrame{2048, 200};
constexpr int kPacedRowMs = 1;
constexpr int kPacedRounds = 5;
constexpr int kExposureEnds = 50;
constexpr int kTicks = 101;  // instants, so 100 intervals
constexpr double kIdleSeconds = 10;
// Each idle figure is measured this often, the five in an order that turns
// with the round; the figures are the medians.
constexpr int kIdleRounds = 3;
constexpr int kIdleReadoutRows = 100;
constexpr int kIdleReadoutRowMs = 100;
// The heap figure: one width, two heights, so that a per-row cost shows as a
// difference between them.
constexpr int32_t kHeapWidth = 4096;
inline const std::vector<int32_t> kHeapHeights = {1024, 8192};

// The allocation figures and their goals (allocations per call; for the
// readout, of the whole readout).
struct HeapGoal {
  HeapCommand command;
  double most;
};
inline const std::vector<HeapGoal> kHeapGoals = {
    {HeapCommand::StatusIdle, 0},      {HeapCommand::StatusPending, 0},
    {HeapCommand::StatusReadout, 0},   {HeapCommand::StatusCompleted, 0},
    {HeapCommand::Temperature, 0},     {HeapCommand::TemperatureCopied, 0},
    {HeapCommand::ExposureStarted, 10}, {HeapCommand::Readout, 6},
};

// The exposure time of exposure `k` of the end-of-exposure figure: spread
// over three tick periods, so that the ends fall at every phase of a tick.
inline int32_t ExposureEndMilliseconds(int k) { return 10 + (k * 37) % 290; }

struct ReadoutFigure {
  FrameSize frame;
  Samples plugin, firstRow, direct, staged, threaded, threadedFirstRow, warm, warmFirstRow, copy;
  Samples pluginVsThreaded;  // round by round
  void Add(const ReadoutRound& round) {
    pluginVsThreaded.Add(round.plugin / round.threaded);
    plugin.Add(round.plugin);
    firstRow.Add(round.firstRow);
    direct.Add(round.direct);
    staged.Add(round.staged);
    threaded.Add(round.threaded);
    threadedFirstRow.Add(round.threadedFirstRow);
    warm.Add(round.warm);
    warmFirstRow.Add(round.warmFirstRow);
    copy.Add(round.copy);
  }
  // The goal's ratio: against what the protocol allows at the least, a
  // staged loop on a thread started for the readout; the median of the
  // rounds' ratios, each of two readouts run one after the other, so that
  // a slower stretch of a shared machine weighs on both.
  double PluginVsThreaded() const { return pluginVsThreaded.Median(); }
  bool Met() const { return PluginVsThreaded() <= kReadoutGoal; }
  double PluginVsStaged() const { return plugin.Median() / staged.Median(); }
  double PluginVsDirect() const { return plugin.Median() / direct.Median(); }
  // What a new thread costs against one that has run all along.
  double ThreadedVsWarm() const { return threaded.Median() / warm.Median(); }
  double WarmVsStaged() const { return warm.Median() / staged.Median(); }
  double StagedVsDirect() const { return staged.Median() / direct.Median(); }
  double DirectVsCopy() const { return direct.Median() / copy.Median(); }
  double PluginVsCopy() const { return plugin.Median() / copy.Median(); }
  double PluginMegabytesPerSecond() const { return frame.Bytes() / plugin.Median() / 1e6; }
};

// A command against the bare export (dispatch and default answer), and
// against the camera calls it makes, where it makes any.
struct CommandFigure {
  Contender command = Contender::DefaultAnswer;
  bool hasVendor = false;
  Contender vendor = Contender::DefaultAnswer;
  int calls = 2000;
  Samples seconds, floor, vendorSeconds;
  double Nanoseconds() const { return seconds.Median() * 1e9; }
  double FloorNanoseconds() const { return floor.Median() * 1e9; }
  double VendorNanoseconds() const { return vendorSeconds.Median() * 1e9; }
  double VsFloor() const { return seconds.Median() / floor.Median(); }

  // One round: the command's batch, the floor's, the camera's, in an order
  // that turns with the round.
  void RunRound(CameraBench& bench, int round) {
    const int contenders = hasVendor ? 3 : 2;
    for (int k = 0; k < contenders; ++k) {
      switch ((round + k) % contenders) {
        case 0: seconds.Add(bench.MeasureCommand(command, calls)); break;
        case 1: floor.Add(bench.MeasureCommand(Contender::DefaultAnswer, 2000)); break;
        default: vendorSeconds.Add(bench.MeasureCommand(vendor, calls)); break;
      }
    }
  }
};

// The commands of the latency figure, and how many rounds of each.
inline std::vector<CommandFigure> CommandFigures() {
  std::vector<CommandFigure> figures(5);
  figures[0].command = Contender::DefaultAnswer;
  figures[1].command = Contender::Status;
  figures[2].command = Contender::Temperature;
  figures[2].hasVendor = true;
  figures[2].vendor = Contender::TemperatureVendor;
  figures[3].command = Contender::ExposureParse;
  figures[3].hasVendor = true;
  figures[3].vendor = Contender::ExposureVendor;
  figures[4].command = Contender::ExposureStarted;
  figures[4].calls = 20;
  return figures;
}
constexpr int kCommandRounds = 30;

struct ExposureEndFigure {
  Samples detection, command;
  void Add(const ExposureEnd& end) {
    detection.Add(end.detection);
    command.Add(end.command);
  }
  double MaxVsPeriod() const { return detection.Max() / kTickPeriodSeconds; }
};

struct TickFigure {
  Samples intervals;
  double MeanVsPeriod() const { return intervals.Mean() / kTickPeriodSeconds; }
  // Standard deviation, and the largest distance from the period.
  double Jitter() const { return intervals.Deviation(); }
  double WorstDistance() const { return intervals.MaxDistanceFrom(kTickPeriodSeconds); }
};

// The idle figures: the CPU of an exposure's wait, of a readout's wait, of
// the host's polling alone, of a bare tick, and of a bare tick that asks the
// camera as the exposure's must, each measured kIdleRounds times,
// interleaved.
enum class IdleCase { Exposure, ReadoutWait, Polling, TickFloor, AskingTickFloor };
constexpr int kIdleCases = 5;
inline const char* NameOf(IdleCase idle) {
  switch (idle) {
    case IdleCase::Exposure: return "10 s exposure";
    case IdleCase::ReadoutWait: return "readout wait (100 rows of 100 ms)";
    case IdleCase::Polling: return "polling alone";
    case IdleCase::TickFloor: return "bare 100 ms tick (platform timer, event, thread)";
    case IdleCase::AskingTickFloor: return "bare tick asking the camera (lookup, FLIGetExposureStatus)";
  }
  return "?";
}

struct IdleFigures {
  // By IdleCase: percent of a core, the plug-in's threads; the same with
  // the server's; the whole process; the server alone.
  Samples plugin[kIdleCases], withServer[kIdleCases], process[kIdleCases], server[kIdleCases];
  bool hasServer = false;

  static IdleFigure Measure(CameraBench& bench, IdleCase idle) {
    switch (idle) {
      case IdleCase::Exposure: return bench.MeasureIdleExposure(kIdleSeconds);
      case IdleCase::ReadoutWait: return bench.MeasureIdleReadout(kIdleReadoutRows, kIdleReadoutRowMs);
      case IdleCase::Polling: return bench.MeasureIdlePolling(kIdleSeconds);
      case IdleCase::TickFloor: return bench.MeasureIdleTickFloor(kIdleSeconds, false);
      case IdleCase::AskingTickFloor: return bench.MeasureIdleTickFloor(kIdleSeconds, true);
    }
    return {};
  }

  void RunRound(CameraBench& bench, int round) {
    for (int k = 0; k < kIdleCases; ++k) {
      const int idle = (round + k) % kIdleCases;
      const IdleFigure figure = Measure(bench, static_cast<IdleCase>(idle));
      plugin[idle].Add(figure.PluginCorePercent());
      withServer[idle].Add(figure.PluginWithServerCorePercent());
      process[idle].Add(figure.CorePercent());
      server[idle].Add(figure.ServerCorePercent());
      hasServer = figure.HasServer();
    }
  }

  double Plugin(IdleCase idle) const { return plugin[static_cast<int>(idle)].Median(); }
  double WithServer(IdleCase idle) const { return withServer[static_cast<int>(idle)].Median(); }
  double Process(IdleCase idle) const { return process[static_cast<int>(idle)].Median(); }
  double Server(IdleCase idle) const { return server[static_cast<int>(idle)].Median(); }
  // The exposure against a floor, the server's work included where there
  // is a server (natively WithServer is Plugin). Against the bare tick it
  // is the goal's ratio; against the tick that also asks the camera, what
  // the plug-in adds to the work that every tick must do.
  double ExposureVs(IdleCase floor) const {
    return WithServer(IdleCase::Exposure) / WithServer(floor);
  }
  bool Met() const { return ExposureVs(IdleCase::TickFloor) <= kIdleGoal; }
  // Against the bare tick with only the server's CPU beyond what it spends
  // while the host polls alone (its own background and the host's waits),
  // which would otherwise dilute the ratio.
  double ExposureVsTickServerBeyondPolling() const {
    const double background = Server(IdleCase::Polling);
    return (WithServer(IdleCase::Exposure) - background) /
           (WithServer(IdleCase::TickFloor) - background);
  }
  // The plug-in's threads alone, under Wine too.
  double ExposureVsTickWithoutServer() const {
    return Plugin(IdleCase::Exposure) / Plugin(IdleCase::TickFloor);
  }
};

}  // namespace ambrel::bench
