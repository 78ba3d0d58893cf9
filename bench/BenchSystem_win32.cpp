// The benchmark's operating-system pieces under Windows (and Wine). The
// allocation counter redirects the plug-in's imports of the C runtime heap
// (malloc, calloc, realloc, free of msvcrt.dll) to counting versions: the
// plug-in links its C++ runtime in, so its operator new ends there too, and
// nothing of the camera library or of this program is counted.
#include "bench/BenchSystem.h"

#include "bench/BenchHost.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ambrel::bench {

namespace {

using MallocFunction = void*(__cdecl*)(size_t);
using CallocFunction = void*(__cdecl*)(size_t, size_t);
using ReallocFunction = void*(__cdecl*)(void*, size_t);
using FreeFunction = void(__cdecl*)(void*);
using MsizeFunction = size_t(__cdecl*)(void*);

struct CrtHeap {
  MallocFunction malloc = nullptr;
  CallocFunction calloc = nullptr;
  ReallocFunction realloc = nullptr;
  FreeFunction free = nullptr;
  MsizeFunction msize = nullptr;
};
CrtHeap crt;

std::atomic<DWORD> benchThread{0};

bool OnBenchThread() { return GetCurrentThreadId() == benchThread.load(std::memory_order_relaxed); }

int64_t BlockSize(void* block) { return block ? static_cast<int64_t>(crt.msize(block)) : 0; }

void* __cdecl CountedMalloc(size_t size) {
  void* block = crt.malloc(size);
  if (block) heap::Allocated(BlockSize(block), OnBenchThread());
  return block;
}

void* __cdecl CountedCalloc(size_t count, size_t size) {
  void* block = crt.calloc(count, size);
  if (block) heap::Allocated(BlockSize(block), OnBenchThread());
  return block;
}

void* __cdecl CountedRealloc(void* old, size_t size) {
  const int64_t oldSize = BlockSize(old);
  void* block = crt.realloc(old, size);
  if (block || size == 0) heap::Released(oldSize);
  if (block) heap::Allocated(BlockSize(block), OnBenchThread());
  return block;
}

void __cdecl CountedFree(void* block) {
  if (block) heap::Released(BlockSize(block));
  crt.free(block);
}

// An export of a loaded module as a function pointer of the right type.
template <typename Function>
Function Export(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The counting function for an imported heap function's name, or null.
void* HookFor(const char* name) {
  if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(&CountedMalloc);
  if (std::strcmp(name, "calloc") == 0) return reinterpret_cast<void*>(&CountedCalloc);
  if (std::strcmp(name, "realloc") == 0) return reinterpret_cast<void*>(&CountedRealloc);
  if (std::strcmp(name, "free") == 0) return reinterpret_cast<void*>(&CountedFree);
  return nullptr;
}

bool Redirect(IMAGE_THUNK_DATA* slot, void* hook) {
  DWORD old = 0;
  if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &old))
    return false;
  slot->u1.Function = reinterpret_cast<ULONG_PTR>(hook);
  VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, old, &old);
  return true;
}

// Redirects the heap imports from msvcrt.dll of one loaded module; the
// number redirected.
int RedirectHeapImports(HMODULE module) {
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress == 0) return 0;
  int redirected = 0;
  for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), "msvcrt.dll") != 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      void* hook = HookFor(reinterpret_cast<const char*>(byName->Name));
      if (hook && Redirect(slots, hook)) ++redirected;
    }
  }
  return redirected;
}

}  // namespace

namespace heap {
void RecordBenchThread() { benchThread = GetCurrentThreadId(); }
}  // namespace heap

namespace {

double Seconds(const FILETIME& t) {
  return ((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}

// Under Wine on Linux a Windows program is a Linux process whose threads are
// Linux threads, and Wine's GetProcessTimes counts in steps of 10 ms, too
// coarse for the idle figures. The kernel's own getrusage counts in
// microseconds: asked through the i386 system call gate, it is the same
// accounting with its full resolution.
bool OnLinuxUnderWine() {
  using HostVersion = void(__cdecl*)(const char**, const char**);
  static const bool linux = [] {
    const auto version = Export<HostVersion>(GetModuleHandleA("ntdll.dll"), "wine_get_host_version");
    if (!version) return false;
    const char* system = nullptr;
    const char* release = nullptr;
    version(&system, &release);
    return system && std::strcmp(system, "Linux") == 0;
  }();
  return linux;
}

// getrusage(who) of the Linux kernel; false when it cannot be asked.
bool LinuxCpuSeconds(int who, double& seconds) {
#if defined(__i386__)
  if (!OnLinuxUnderWine()) return false;
  constexpr long kGetrusage = 77;  // i386 system call number
  long usage[18] = {};             // struct rusage: user and system time first
  long result = 0;
  asm volatile("int $0x80" : "=a"(result) : "a"(kGetrusage), "b"(who), "c"(usage) : "memory");
  if (result != 0) return false;
  seconds = usage[0] + usage[1] / 1e6 + usage[2] + usage[3] / 1e6;
  return true;
#else
  (void)who;
  (void)seconds;
  return false;
#endif
}

constexpr int kLinuxRusageSelf = 0;
constexpr int kLinuxRusageThread = 1;

}  // namespace

double ProcessCpuSeconds() {
  double seconds = 0;
  if (LinuxCpuSeconds(kLinuxRusageSelf, seconds)) return seconds;
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) return 0;
  return Seconds(kernel) + Seconds(user);
}

double ThreadCpuSeconds() {
  double seconds = 0;
  if (LinuxCpuSeconds(kLinuxRusageThread, seconds)) return seconds;
  FILETIME creation{}, exit{}, kernel{}, user{};
  if (!GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user)) return 0;
  return Seconds(kernel) + Seconds(user);
}

const char* CpuAccounting() {
  return OnLinuxUnderWine() ? "Linux getrusage (microseconds), Wine's GetProcessTimes counting in 10 ms steps"
                            : "GetProcessTimes / GetThreadTimes";
}

namespace {

// The server's /proc entry through Wine's drive Z: (the Unix root), or ""
// when no server is named or the name is not a process number.
std::string ServerSchedstatPath() {
  char pid[16] = "";
  const DWORD length = GetEnvironmentVariableA("AMBREL_WINESERVER_PID", pid, sizeof pid);
  if (length == 0 || length >= sizeof pid) return "";
  for (DWORD k = 0; k < length; ++k)
    if (pid[k] < '0' || pid[k] > '9') return "";
  return "Z:\\proc\\" + std::string(pid, length) + "\\schedstat";
}

}  // namespace

// The first field of schedstat is the nanoseconds the task has run.
double ServerCpuSeconds() {
  static const std::string path = ServerSchedstatPath();
  if (path.empty()) return -1;
  std::FILE* const file = std::fopen(path.c_str(), "r");
  if (!file) return -1;
  char text[64] = "";
  const bool read = std::fgets(text, sizeof text, file) != nullptr;
  std::fclose(file);
  if (!read) return -1;
  char* end = nullptr;
  const unsigned long long nanoseconds = std::strtoull(text, &end, 10);
  return end != text ? nanoseconds / 1e9 : -1;
}

const char* ServerAccounting() {
  return ServerCpuSeconds() >= 0 ? "the Wine server's /proc/<pid>/schedstat (nanoseconds)"
                                 : "not known (AMBREL_WINESERVER_PID unset or unreadable)";
}

void UsePrivateSettingsStore() {}

std::string MachineDescription() {
  char model[256] = "unknown processor";
  DWORD size = sizeof model;
  RegGetValueA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
               "ProcessorNameString", RRF_RT_REG_SZ, nullptr, model, &size);
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  std::string text = std::string(model) + ", " + std::to_string(info.dwNumberOfProcessors) +
                     " logical cores, 32-bit Windows process";
  using WineVersion = const char*(__cdecl*)();
  if (const auto version = Export<WineVersion>(GetModuleHandleA("ntdll.dll"), "wine_get_version"))
    text += " under Wine " + std::string(version());
  return text;
}

namespace {
bool heapCounterInstalled = false;
}  // namespace

bool HeapCounter::Available() { return heapCounterInstalled; }

bool HeapCounter::Install(void* plugin) {
  HMODULE runtime = GetModuleHandleA("msvcrt.dll");
  if (!runtime) return false;
  crt.malloc = Export<MallocFunction>(runtime, "malloc");
  crt.calloc = Export<CallocFunction>(runtime, "calloc");
  crt.realloc = Export<ReallocFunction>(runtime, "realloc");
  crt.free = Export<FreeFunction>(runtime, "free");
  crt.msize = Export<MsizeFunction>(runtime, "_msize");
  if (!crt.malloc || !crt.calloc || !crt.realloc || !crt.free || !crt.msize) return false;
  heapCounterInstalled = RedirectHeapImports(static_cast<HMODULE>(plugin)) > 0;
  return heapCounterInstalled;
}

const char* HeapCounter::Scope() { return "the plug-in's calls of the C runtime heap"; }

}  // namespace ambrel::bench
