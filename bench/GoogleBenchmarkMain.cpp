// ambrel_bench natively: the figures of Figures.h as Google Benchmark
// benchmarks. Every benchmark measures its contenders side by side in each
// iteration; its time column is the plug-in's own (manual time) and its
// counters carry the contenders and their ratios.
#include "bench/CameraBench.h"
#include "bench/Figures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

namespace ambrel::bench {

namespace {

// Runs the plug-in and its contenders through Google Benchmark and publishes times, ratios and
// goals as counters. main builds one CameraBench and stores its address here, because a benchmark
// function receives only a State; Register then lists the functions and the library runs them. A
// function keeps its samples or counts in locals while the library's loop runs, gives each
// iteration its time through SetIterationTime, and fills the counters once the loop has ended. The
// pointer does not own the bench and must be set before the benchmarks run.
CameraBench* camera = nullptr;

// The name is copied into the key of the counter map, so the c_str() of a temporary string will
// do, as in Idle. Reporting a name twice overwrites the first value.
void Report(benchmark::State& state, const char* name, double value) {
  state.counters[name] = benchmark::Counter(value);
}

// Frame and row delay are settings of the one shared camera and outlive this call. The delay goes
// back to 0 after the loop, or the benchmarks that follow a paced readout would run on the slow
// camera.
void RunReadout(benchmark::State& state, const FrameSize& frame, int rowDelayMs) {
  ReadoutFigure figure;
  // PluginMegabytesPerSecond divides the bytes of this frame by the median time, so it must be the
  // size that the camera is given.
  figure.frame = frame;
  camera->UseFrame(frame);
  camera->SetRowDelay(rowDelayMs);
  int round = 0;
  for (auto _ : state) {
    const ReadoutRound result = camera->MeasureReadout(round++);
    figure.Add(result);
    state.SetIterationTime(result.plugin);
  }
  camera->SetRowDelay(0);
  Report(state, "plugin_ms", figure.plugin.Median() * 1e3);
  Report(state, "first_row_ms", figure.firstRow.Median() * 1e3);
  Report(state, "direct_ms", figure.direct.Median() * 1e3);
  Report(state, "staged_ms", figure.staged.Median() * 1e3);
  Report(state, "threaded_ms", figure.threaded.Median() * 1e3);
  Report(state, "threaded_first_row_ms", figure.threadedFirstRow.Median() * 1e3);
  Report(state, "warm_ms", figure.warm.Median() * 1e3);
  Report(state, "warm_first_row_ms", figure.warmFirstRow.Median() * 1e3);
  // Not the quotient of plugin_ms and threaded_ms: rounds of 10/10, 12/8 and 30/20 ms have the
  // ratios 1, 1.5 and 1.5, so 1.5 is reported, while the medians 12 and 10 would give 1.2.
  Report(state, "plugin/threaded", figure.PluginVsThreaded());
  Report(state, "met", figure.Met() ? 1 : 0);
  Report(state, "threaded/warm", figure.ThreadedVsWarm());
  Report(state, "warm/staged", figure.WarmVsStaged());
  Report(state, "memcpy_ms", figure.copy.Median() * 1e3);
  Report(state, "plugin/direct", figure.PluginVsDirect());
  Report(state, "plugin/staged", figure.PluginVsStaged());
  Report(state, "staged/direct", figure.StagedVsDirect());
  Report(state, "direct/memcpy", figure.DirectVsCopy());
  Report(state, "plugin/memcpy", figure.PluginVsCopy());
  Report(state, "plugin_MB/s", figure.PluginMegabytesPerSecond());
}

void Readout(benchmark::State& state) {
  const auto side = static_cast<int32_t>(state.range(0));
  RunReadout(state, {side, side}, 0);
}

void PacedReadout(benchmark::State& state) {
  state.SetLabel("2048x200, 1 ms a row");
  RunReadout(state, kPacedFrame, kPacedRowMs);
}

void Command(benchmark::State& state) {
  // The argument is an index into CommandFigures, 0 to 4; at() throws beyond that. Index 0 times
  // the default answer against itself as the floor, so how far its x_floor strays from 1 shows the
  // noise of the measurement.
  CommandFigure figure = CommandFigures().at(static_cast<size_t>(state.range(0)));
  state.SetLabel(NameOf(figure.command));
  camera->UseFrame({1024, 1024});
  int round = 0;
  for (auto _ : state) {
    figure.RunRound(*camera, round++);
    // RunRound returns nothing, so the iteration is given the median of the rounds so far, not the
    // time of this round alone.
    state.SetIterationTime(figure.seconds.Count() ? figure.seconds.Median() : 0);
  }
  Report(state, "ns", figure.Nanoseconds());
  Report(state, "floor_ns", figure.FloorNanoseconds());
  Report(state, "x_floor", figure.VsFloor());
  if (figure.hasVendor) {
    Report(state, "camera_ns", figure.VendorNanoseconds());
    // A difference of two medians, which noise can push below zero when the command adds little to
    // its camera calls.
    Report(state, "own_ns", figure.Nanoseconds() - figure.VendorNanoseconds());
  }
}

void EndOfExposure(benchmark::State& state) {
  camera->UseFrame({1024, 1024});
  ExposureEndFigure figure;
  int k = 0;
  for (auto _ : state) {
    // The exposures last 10, 47, 84 ms and so on; at k = 8 the product 296 wraps to 6, which gives
    // 16 ms. As 37 and 290 share no factor, the 50 times all differ.
    const ExposureEnd end = camera->MeasureExposureEnd(ExposureEndMilliseconds(k++));
    figure.Add(end);
    state.SetIterationTime(end.detection);
  }
  Report(state, "mean_ms", figure.detection.Mean() * 1e3);
  Report(state, "max_ms", figure.detection.Max() * 1e3);
  Report(state, "max/period", figure.MaxVsPeriod());
  Report(state, "InitExposure_ms", figure.command.Mean() * 1e3);
}

void TickInterval(benchmark::State& state) {
  camera->UseFrame({1024, 1024});
  TickFigure figure;
  for (auto _ : state) {
    // Assigned, not added: one call yields the whole series, and a second iteration would replace
    // it. Register therefore asks for a single one.
    figure.intervals = camera->MeasureTickIntervals(kTicks);
    state.SetIterationTime(figure.intervals.Mean());
  }
  Report(state, "intervals", static_cast<double>(figure.intervals.Count()));
  Report(state, "mean_ms", figure.intervals.Mean() * 1e3);
  Report(state, "jitter_ms", figure.Jitter() * 1e3);
  Report(state, "worst_ms", figure.WorstDistance() * 1e3);
  Report(state, "mean/period", figure.MeanVsPeriod());
}

// One benchmark for the five idle figures, one round an iteration, so that
// they are interleaved; its time column is the exposure's CPU time.
void Idle(benchmark::State& state) {
  camera->UseFrame({1024, 1024});
  IdleFigures figures;
  int round = 0;
  for (auto _ : state) {
    figures.RunRound(*camera, round++);
    // Turns percent of a core back into seconds of CPU: 0.05 % over 10 s is 0.005 s, shown as 5
    // ms. The percentage is the median of the rounds so far.
    state.SetIterationTime(figures.Plugin(IdleCase::Exposure) * kIdleSeconds / 100);
  }
  const struct {
    IdleCase idle;
    const char* name;
  } cases[] = {{IdleCase::Exposure, "exposure"},
               {IdleCase::ReadoutWait, "readout_wait"},
               {IdleCase::Polling, "polling"},
               {IdleCase::TickFloor, "bare_tick"},
               {IdleCase::AskingTickFloor, "asking_tick"}};
  for (const auto& c : cases) {
    Report(state, (std::string(c.name) + "_%").c_str(), figures.Plugin(c.idle));
    Report(state, (std::string(c.name) + "_process_%").c_str(), figures.Process(c.idle));
  }
  Report(state, "exposure/bare_tick", figures.ExposureVs(IdleCase::TickFloor));
  Report(state, "exposure/asking_tick", figures.ExposureVs(IdleCase::AskingTickFloor));
  Report(state, "met", figures.Met() ? 1 : 0);
}

void Heap(benchmark::State& state) {
  ReadoutHeap heap;
  const FrameSize frame{kHeapWidth, static_cast<int32_t>(state.range(0))};
  if (!HeapCounter::Available()) {
    // SkipWithError does not leave the function; it makes the loop below end without an iteration,
    // and the return keeps the empty counts from being reported.
    state.SkipWithError("this build counts no allocations (sanitizer build)");
    for (auto _ : state) {
    }
    return;
  }
  for (auto _ : state) {
    heap = camera->MeasureReadoutHeap(frame);
    // Manual time needs a value, but this benchmark counts allocations, so a nominal nanosecond
    // stands in the time column.
    state.SetIterationTime(1e-9);
  }
  Report(state, "plugin_allocs", static_cast<double>(heap.PluginAllocations()));
  Report(state, "camera_allocs", static_cast<double>(heap.direct.allocations));
  Report(state, "allocs/poll",
         heap.pollCount ? static_cast<double>(heap.polls.allocations) / heap.pollCount : 0);
  Report(state, "extra_bytes", static_cast<double>(heap.ExtraBytes()));
  Report(state, "row_bytes", static_cast<double>(heap.RowBytes()));
  Report(state, "extra/row", static_cast<double>(heap.ExtraBytes()) / heap.RowBytes());
}

void CommandHeapFigure(benchmark::State& state) {
  const HeapGoal goal = kHeapGoals.at(static_cast<size_t>(state.range(0)));
  state.SetLabel(NameOf(goal.command));
  if (!HeapCounter::Available()) {
    state.SkipWithError("this build counts no allocations (sanitizer build)");
    for (auto _ : state) {
    }
    return;
  }
  CommandHeap heap;
  for (auto _ : state) {
    heap = camera->MeasureCommandHeap(goal.command);
    state.SetIterationTime(1e-9);
  }
  Report(state, "allocs/call", heap.PerCall());
  Report(state, "host_allocs", static_cast<double>(heap.host.allocations));
  Report(state, "thread_allocs", static_cast<double>(heap.threads.allocations));
  Report(state, "calls", static_cast<double>(heap.calls));
  Report(state, "goal", goal.most);
  // The goal itself still counts as met; with a goal of 0, a single allocation over all the calls
  // is enough to miss it.
  Report(state, "met", heap.PerCall() <= goal.most ? 1 : 0);
}

void Register() {
  auto* readout = benchmark::RegisterBenchmark("Readout", Readout);
  for (const int32_t side : kReadoutSides) readout->Arg(side);
  // The fixed count makes the library run the function once with all rounds in one figure. Left to
  // choose, it would call the function again with growing counts, each time with empty samples,
  // and the nominal nanosecond of the heap benchmarks would drive those counts very high.
  readout->ArgName("side")->Iterations(kReadoutRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark("PacedReadout", PacedReadout)
      ->Iterations(kPacedRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

  auto* command = benchmark::RegisterBenchmark("Command", Command);
  for (size_t k = 0; k < CommandFigures().size(); ++k) command->Arg(static_cast<int64_t>(k));
  command->Iterations(kCommandRounds)->UseManualTime()->Unit(benchmark::kNanosecond);

  benchmark::RegisterBenchmark("EndOfExposure", EndOfExposure)
      ->Iterations(kExposureEnds)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("TickInterval", TickInterval)
      ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("Idle", Idle)
      ->Iterations(kIdleRounds)->UseManualTime()->Unit(benchmark::kMillisecond);
  auto* heap = benchmark::RegisterBenchmark("ReadoutHeap", Heap);
  for (const int32_t rows : kHeapHeights) heap->Arg(rows);
  heap->ArgName("rows")->Iterations(1)->UseManualTime();
  // DenseRange includes both ends, hence the - 1: eight goals give the arguments 0 to 7.
  benchmark::RegisterBenchmark("CommandHeap", CommandHeapFigure)
      ->DenseRange(0, static_cast<int64_t>(kHeapGoals.size()) - 1)->Iterations(1)->UseManualTime();
}

}  // namespace

}  // namespace ambrel::bench

int main(int argc, char** argv) {
  using namespace ambrel::bench;
  benchmark::Initialize(&argc, argv);
  // Initialize has taken out the flags it knows, so whatever remains is a mistake and ends the run
  // before the camera is set up.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const std::string& line : RunDescription()) {
    // Each line must hold a ": "; the first one parts key from value, and later ones stay in the
    // value.
    const size_t colon = line.find(": ");
    benchmark::AddCustomContext(line.substr(0, colon), line.substr(colon + 2));
  }
  try {
    auto bench = std::make_unique<CameraBench>();
    camera = bench.get();
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    camera = nullptr;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "ambrel_bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}
