// The benchmark's operating-system pieces on Linux, and the program's
// replacement of the global operator new: the plug-in is a shared object of
// its own but allocates through the same global operator new, so the
// replacement here sees its heap use (and the camera library's). Sanitizer
// builds leave operator new to the sanitizer's runtime and count nothing.
#include "bench/BenchSystem.h"

#include "bench/BenchHost.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

namespace ambrel::bench {

namespace {

std::atomic<pthread_t> benchThread{};
// Needed beside the id because pthread_t has no portable value for "no thread"; until it is set,
// allocations count as another thread's.
std::atomic<bool> benchThreadKnown{false};

[[maybe_unused]] bool OnBenchThread() {
  return benchThreadKnown.load(std::memory_order_relaxed) &&
         pthread_equal(pthread_self(), benchThread.load(std::memory_order_relaxed));
}

// Returns null on failure and leaves throwing to AllocateOrThrow. The helpers are marked
// maybe_unused because the operators that call them are compiled only with
// AMBREL_BENCH_HEAP_COUNTER.
[[maybe_unused]] void* CountedAllocate(std::size_t size, std::size_t alignment) {
  // aligned_alloc is given a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 *
  // 64 = 128. The plain path asks for at least one byte, since malloc(0) may return null, which
  // AllocateOrThrow would take for exhausted memory.
  void* block = alignment > alignof(std::max_align_t)
                    ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                    : std::malloc(size == 0 ? 1 : size);
  // Counts the usable size, which can exceed the request. CountedRelease has only the pointer and
  // reads the same figure, so a block adds and subtracts equal amounts.
  if (block) heap::Allocated(static_cast<int64_t>(malloc_usable_size(block)), OnBenchThread());
  return block;
}

[[maybe_unused]] void CountedRelease(void* block) {
  if (!block) return;
  // The size must be read before the free; afterwards the block may no longer be examined.
  heap::Released(static_cast<int64_t>(malloc_usable_size(block)));
  std::free(block);
}

[[maybe_unused]] void* AllocateOrThrow(std::size_t size, std::size_t alignment = alignof(std::max_align_t)) {
  void* block = CountedAllocate(size, alignment);
  if (!block) throw std::bad_alloc();
  return block;
}

}  // namespace

namespace heap {
// Makes the caller the thread that OnBenchThread recognises; a later call from another thread
// replaces it.
void RecordBenchThread() {
  benchThread = pthread_self();
  benchThreadKnown = true;
}
}  // namespace heap

// Adds user and system time over the process's threads. Each timeval is whole seconds plus
// microseconds, so 2 s and 500000 µs read as 2.5.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double ThreadCpuSeconds() {
  rusage usage{};
  // RUSAGE_THREAD is Linux's own and covers the calling thread only, so a difference is meaningful
  // only between two calls on one thread.
  getrusage(RUSAGE_THREAD, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

const char* CpuAccounting() { return "getrusage (RUSAGE_SELF, RUSAGE_THREAD)"; }

// Natively every wait and every set event is the process's own.
double ServerCpuSeconds() { return -1; }
const char* ServerAccounting() { return "none (no server process)"; }

void UsePrivateSettingsStore() {
  // mkdtemp needs the six X at the very end and overwrites them in place, hence a writable string.
  std::string path = (std::filesystem::temp_directory_path() / "ambrel-bench-XXXXXX").string();
  // The variable is changed only if the folder was made. CameraBench calls this before it creates
  // the BenchHost, so the plug-in is loaded with the setting in place.
  if (mkdtemp(path.data())) setenv("XDG_CONFIG_HOME", path.c_str(), 1);
}

std::string MachineDescription() {
  std::string model = "unknown processor";
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    // A match at position 0 only, so this tests the start of the line. The first match is enough,
    // as the file repeats the entry for each logical processor; with no match, "unknown processor"
    // stays.
    if (line.rfind("model name", 0) == 0) {
      // Skips the colon and the blank after it.
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  utsname name{};
  uname(&name);
  return model + ", " + std::to_string(std::thread::hardware_concurrency()) + " logical cores, " +
         name.sysname + " " + name.release + " " + name.machine;
}

#ifdef AMBREL_BENCH_HEAP_COUNTER
// There is nothing to redirect, so the plug-in's handle is ignored: the operators below are in
// force from program start.
bool HeapCounter::Install(void*) { return true; }
bool HeapCounter::Available() { return true; }
const char* HeapCounter::Scope() { return "every operator new of the process"; }
#else
bool HeapCounter::Install(void*) { return false; }
// Makes MeasureReadoutHeap and MeasureCommandHeap throw instead of reporting zeros.
bool HeapCounter::Available() { return false; }
const char* HeapCounter::Scope() { return "none (the sanitizer's runtime owns operator new)"; }
#endif

}  // namespace ambrel::bench

#ifdef AMBREL_BENCH_HEAP_COUNTER
// The replaced global allocation functions.
void* operator new(std::size_t size) { return ambrel::bench::AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return ambrel::bench::AllocateOrThrow(size); }
// The nothrow forms call CountedAllocate directly and hand back its null; a bad_alloc thrown
// inside a noexcept function would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return ambrel::bench::CountedAllocate(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ambrel::bench::CountedAllocate(size, alignof(std::max_align_t));
}
// Chosen by the compiler for types aligned more strictly than plain operator new guarantees.
void* operator new(std::size_t size, std::align_val_t alignment) {
  return ambrel::bench::AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return ambrel::bench::AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block) noexcept { ambrel::bench::CountedRelease(block); }
void operator delete[](void* block) noexcept { ambrel::bench::CountedRelease(block); }
// The size passed in is ignored: CountedRelease must subtract what was added, which is the usable
// size.
void operator delete(void* block, std::size_t) noexcept { ambrel::bench::CountedRelease(block); }
void operator delete[](void* block, std::size_t) noexcept { ambrel::bench::CountedRelease(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  ambrel::bench::CountedRelease(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  ambrel::bench::CountedRelease(block);
}
// The aligned forms need no release of their own, because free also takes blocks from
// aligned_alloc.
void operator delete(void* block, std::align_val_t) noexcept { ambrel::bench::CountedRelease(block); }
void operator delete[](void* block, std::align_val_t) noexcept {
  ambrel::bench::CountedRelease(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  ambrel::bench::CountedRelease(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  ambrel::bench::CountedRelease(block);
}
#endif
