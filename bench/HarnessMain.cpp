// ambrel_bench under Windows: a small timing harness of its own (Google
// Benchmark is not built for this target) that runs the figures of
// Figures.h with the same rounds and prints one line per figure.
//
//   ambrel_bench.exe            every figure
//   ambrel_bench.exe readout    only those whose name starts with "readout"
#include "bench/CameraBench.h"
#include "bench/Figures.h"

#include <cstdio>
#include <string>

namespace ambrel::bench {

namespace {

// Runs the benchmark figures without a benchmark library and prints each as a line of text. main
// prints the run's description, builds one CameraBench and passes it to the report functions whose
// name the filter admits. A report function sets up the camera, runs its rounds in a plain loop,
// collects them in a figure and prints medians, ratios and goals at the end. All reports share
// that camera, so a setting made by one lasts until another changes it.
bool Wanted(const std::string& filter, const char* name) {
  // rfind from position 0 can match only at the start, so this is a prefix test: "end" admits
  // "end-of-exposure", "exposure" does not. An empty filter admits everything.
  return filter.empty() || std::string(name).rfind(filter, 0) == 0;
}

void RunReadout(CameraBench& camera, const FrameSize& frame, int rowDelayMs, int rounds) {
  ReadoutFigure figure;
  figure.frame = frame;
  camera.UseFrame(frame);
  camera.SetRowDelay(rowDelayMs);
  for (int round = 0; round < rounds; ++round) figure.Add(camera.MeasureReadout(round));
  // The delay would otherwise stay on the shared camera and slow down the reports that come after
  // the paced readout.
  camera.SetRowDelay(0);
  std::printf(
      "readout %5dx%-5d %d ms/row  plug-in %9.3f ms  first row %7.3f ms  direct %9.3f ms  staged %9.3f ms  "
      "threaded %9.3f ms (first row %7.3f ms)  warm %9.3f ms (first row %7.3f ms)  memcpy %8.3f ms  "
      "plug-in/threaded %.4f (goal <= %.2f %s)  "
      "plug-in/staged %.4f  plug-in/direct %.4f  threaded/warm %.4f  warm/staged %.4f  staged/direct %.4f  "
      "direct/memcpy %6.2f  plug-in %7.1f MB/s\n",
      frame.width, frame.height, rowDelayMs, figure.plugin.Median() * 1e3,
      figure.firstRow.Median() * 1e3, figure.direct.Median() * 1e3, figure.staged.Median() * 1e3,
      figure.threaded.Median() * 1e3, figure.threadedFirstRow.Median() * 1e3,
      figure.warm.Median() * 1e3, figure.warmFirstRow.Median() * 1e3, figure.copy.Median() * 1e3,
      figure.PluginVsThreaded(), kReadoutGoal, figure.Met() ? "met" : "NOT met",
      figure.PluginVsStaged(), figure.PluginVsDirect(), figure.ThreadedVsWarm(),
      figure.WarmVsStaged(), figure.StagedVsDirect(), figure.DirectVsCopy(),
      figure.PluginMegabytesPerSecond());
  // Output to a file or pipe is buffered in blocks; flushing after each figure shows progress in a
  // long run and keeps the finished lines if a later figure fails.
  std::fflush(stdout);
}

void ReportReadout(CameraBench& camera) {
  for (const int32_t side : kReadoutSides) RunReadout(camera, {side, side}, 0, kReadoutRounds);
  // Runs last and with fewer rounds: at 1 ms a row, the 200 rows take at least 0.2 s for every
  // readout of a round.
  RunReadout(camera, kPacedFrame, kPacedRowMs, kPacedRounds);
}

void ReportCommands(CameraBench& camera) {
  camera.UseFrame({1024, 1024});
  // Taken by value because RunRound adds its samples to the figure; each command starts with empty
  // ones.
  for (CommandFigure figure : CommandFigures()) {
    // Thirty rounds divide evenly by two and by three contenders, so each contender takes every
    // place in the order equally often, 15 or 10 times.
    for (int round = 0; round < kCommandRounds; ++round) figure.RunRound(camera, round);
    std::printf("command %-42s %10.0f ns  floor %6.0f ns  x_floor %7.2f", NameOf(figure.command),
                figure.Nanoseconds(), figure.FloorNanoseconds(), figure.VsFloor());
    // Without a vendor contender vendorSeconds stays empty, so its median may be asked for only
    // here.
    if (figure.hasVendor)
      std::printf("  camera %7.0f ns  own %7.0f ns", figure.VendorNanoseconds(),
                  figure.Nanoseconds() - figure.VendorNanoseconds());
    std::printf("\n");
    std::fflush(stdout);
  }
}

void ReportExposureEnd(CameraBench& camera) {
  camera.UseFrame({1024, 1024});
  ExposureEndFigure figure;
  for (int k = 0; k < kExposureEnds; ++k)
    figure.Add(camera.MeasureExposureEnd(ExposureEndMilliseconds(k)));
  std::printf("end-of-exposure over %zu exposures: mean %.2f ms  max %.2f ms  max/period %.3f  "
              "InitExposure %.3f ms\n",
              figure.detection.Count(), figure.detection.Mean() * 1e3,
              figure.detection.Max() * 1e3, figure.MaxVsPeriod(), figure.command.Mean() * 1e3);
  std::fflush(stdout);
}

void ReportTicks(CameraBench& camera) {
  camera.UseFrame({1024, 1024});
  TickFigure figure;
  // The 101 instants give 100 intervals; the line prints the count of the samples themselves.
  figure.intervals = camera.MeasureTickIntervals(kTicks);
  std::printf("tick interval over %zu intervals: mean %.3f ms  jitter %.3f ms  worst %.3f ms  "
              "mean/period %.4f\n",
              figure.intervals.Count(), figure.intervals.Mean() * 1e3, figure.Jitter() * 1e3,
              figure.WorstDistance() * 1e3, figure.MeanVsPeriod());
  std::fflush(stdout);
}

void ReportIdle(CameraBench& camera) {
  camera.UseFrame({1024, 1024});
  IdleFigures figures;
  // Round 0 starts with the exposure, round 1 with the readout wait and round 2 with the polling;
  // the other cases follow in turn, so a slow drift of the machine does not always fall on the
  // same case.
  for (int round = 0; round < kIdleRounds; ++round) figures.RunRound(camera, round);
  for (const IdleCase idle : {IdleCase::Exposure, IdleCase::ReadoutWait, IdleCase::Polling,
                              IdleCase::TickFloor, IdleCase::AskingTickFloor}) {
    std::printf("idle %-50s plug-in threads %.4f %%  with the server %.4f %%  server %.4f %%  "
                "process %.4f %% of a core (medians of %d rounds of %.0f s)\n",
                NameOf(idle), figures.Plugin(idle), figures.WithServer(idle), figures.Server(idle),
                figures.Process(idle), kIdleRounds, kIdleSeconds);
  }
  // The first ratio decides the goal: 0.011 % against 0.010 % is 1.1 and met, 0.013 % would be 1.3
  // and not met. The last one leaves the server out, which tells whether a high ratio comes from
  // the plug-in's own threads.
  std::printf("idle exposure / bare tick %.3f%s (goal <= %.1f %s); plug-in threads alone %.3f\n",
              figures.ExposureVs(IdleCase::TickFloor), figures.hasServer ? " with the server" : "", kIdleGoal,
              figures.Met() ? "met" : "NOT met", figures.ExposureVsTickWithoutServer());
  // Shows what the server's background hides: with 0.50 % for the exposure, 0.40 % for the tick
  // and 0.30 % for the server while polling, the plain ratio is 1.25, but 0.20 / 0.10 is 2. With
  // no server there is no background to take off.
  if (figures.hasServer)
    std::printf("idle exposure / bare tick with the server's CPU beyond polling alone %.3f\n",
                figures.ExposureVsTickServerBeyondPolling());
  std::printf("idle exposure / bare tick asking the camera %.3f\n", figures.ExposureVs(IdleCase::AskingTickFloor));
  std::fflush(stdout);
}

void ReportHeap(CameraBench& camera) {
  if (!HeapCounter::Available()) {
    std::printf("heap: not counted (the plug-in's heap imports could not be redirected)\n");
    return;
  }
  for (const int32_t rows : kHeapHeights) {
    const ReadoutHeap heap = camera.MeasureReadoutHeap({kHeapWidth, rows});
    std::printf("heap readout %dx%-5d plug-in allocations %lld  camera allocations %lld  "
                "per poll %.2f  extra bytes %lld  row bytes %lld  extra/row %.3f\n",
                heap.frame.width, heap.frame.height,
                static_cast<long long>(heap.PluginAllocations()),
                static_cast<long long>(heap.direct.allocations),
                heap.pollCount ? static_cast<double>(heap.polls.allocations) / heap.pollCount : 0.0,
                static_cast<long long>(heap.ExtraBytes()), static_cast<long long>(heap.RowBytes()),
                static_cast<double>(heap.ExtraBytes()) / heap.RowBytes());
    std::fflush(stdout);
  }
}

void ReportCommandHeap(CameraBench& camera) {
  // Returns without a word, since ReportHeap runs under the same filter just before and has
  // already printed why nothing is counted.
  if (!HeapCounter::Available()) return;
  // Sets the frame afresh, so the counts do not depend on which reports the filter let run before.
  camera.UseFrame({1024, 1024});
  for (const HeapGoal& goal : kHeapGoals) {
    const CommandHeap heap = camera.MeasureCommandHeap(goal.command);
    std::printf("heap command %-42s allocations per call %6.2f  (host thread %lld, other threads %lld, "
                "%lld calls)  goal <= %.0f  %s\n",
                NameOf(goal.command), heap.PerCall(), static_cast<long long>(heap.host.allocations),
                static_cast<long long>(heap.threads.allocations), static_cast<long long>(heap.calls),
                goal.most, heap.PerCall() <= goal.most ? "met" : "NOT met");
    std::fflush(stdout);
  }
}

}  // namespace

}  // namespace ambrel::bench

int main(int argc, char** argv) {
  using namespace ambrel::bench;
  // Only the first argument is read; further ones are ignored.
  const std::string filter = argc > 1 ? argv[1] : "";
  try {
    // Printed before the camera is built, so the description is there even if the constructor
    // throws.
    for (const std::string& line : RunDescription()) std::printf("%s\n", line.c_str());
    CameraBench camera;
    // A filter that admits no name leaves just the description and still returns 0. A missed goal
    // does not change the exit code either; only an exception does.
    if (Wanted(filter, "readout")) ReportReadout(camera);
    if (Wanted(filter, "command")) ReportCommands(camera);
    if (Wanted(filter, "end-of-exposure")) ReportExposureEnd(camera);
    if (Wanted(filter, "tick")) ReportTicks(camera);
    if (Wanted(filter, "idle")) ReportIdle(camera);
    if (Wanted(filter, "heap")) ReportHeap(camera);
    if (Wanted(filter, "heap")) ReportCommandHeap(camera);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "ambrel_bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}
