// The operating-system pieces of the benchmark programs (the plug-in itself
// is loaded through the host kit): the process's CPU time, a private
// settings store, and the allocation counter that sees the plug-in's heap
// use. One implementation per platform
// (BenchSystem_posix.cpp, BenchSystem_win32.cpp). Everything here may be
// called from the benchmark's own thread; the allocation hooks run on any
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace ambrel::bench {

// User plus system time of the whole process so far, from the operating
// system's own accounting (getrusage, GetProcessTimes), in seconds.
double ProcessCpuSeconds();
// The same for the calling thread alone.
double ThreadCpuSeconds();
// Which accounting the two read.
const char* CpuAccounting();
// Under Wine: the CPU time of the Wine server process so far, in seconds,
// from the Linux kernel's count (/proc/<pid>/schedstat, the server named by
// the environment variable AMBREL_WINESERVER_PID, which scripts/bench.sh
// sets). -1 natively, or when it cannot be read.
double ServerCpuSeconds();
// Where ServerCpuSeconds comes from, or why it is not known.
const char* ServerAccounting();

// Where the plug-in keeps its setup key: natively a fresh temp folder of this
// run; under Windows the registry of the current user, as for a host.
void UsePrivateSettingsStore();

// A short description of the machine: processor model, logical cores, and
// the system (a Wine version when running under Wine).
std::string MachineDescription();

// What the plug-in's heap use was while counting. Natively every operator
// new of the process is counted, so the callers take differences against a
// run of the camera library alone; under Windows only the plug-in's own
// calls of the C runtime heap are seen.
struct HeapCounts {
  int64_t allocations = 0;  // calls that allocated
  int64_t bytes = 0;        // bytes they asked for
};

// Where the benchmark's thread is; allocations on any other thread count as
// kOtherThreads.
enum class HeapLane { Idle, Start, Poll, Direct, OtherThreads, Count };

// The allocation counter. Install once, after the plug-in is loaded (under
// Windows it redirects the plug-in's imports of the heap functions; natively
// the program's replaced operator new counts from the start anyway).
class HeapCounter {
public:
  static bool Install(void* plugin);
  // False where nothing is counted: a sanitizer build, whose runtime owns
  // operator new, or a failed Install.
  static bool Available();
  // Counts from now on, in lanes; the calling thread is the benchmark's.
  static void Begin();
  static void SetLane(HeapLane lane);
  static HeapCounts Lane(HeapLane lane);
  // From ResetPeak on: the most by which the bytes live at once rose above
  // what was live at ResetPeak.
  static void ResetPeak();
  static int64_t PeakRise();
  // What the counter sees: "every operator new of the process" or "the
  // plug-in's calls of the C runtime heap".
  static const char* Scope();
};

// The hooks' side of the counter, called by the platform's allocation hooks
// on any thread.
namespace heap {
// Takes the calling thread as the benchmark's thread (HeapCounter::Begin).
void RecordBenchThread();
void Allocated(int64_t bytes, bool onBenchThread);
void Released(int64_t bytes);
}  // namespace heap

}  // namespace ambrel::bench
