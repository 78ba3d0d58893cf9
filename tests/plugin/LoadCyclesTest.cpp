// Loading and unloading leave nothing behind. A host that connects and
// disconnects the camera a thousand times makes the plug-in load and unload
// libfli.dll a thousand times ("GetDriverCCD_DLLinfos" loads it, "CLOSE_Driver"
// releases it); a host that reloads the plug-in itself loads and unloads
// Ambrel.dll. Each cycle must give back its thread-local storage indexes,
// handles and memory: the process has 1,088 TLS indexes, so a single index
// kept per load ends the process inside LoadLibrary after about a thousand
// cycles. These run 1,200 of each and compare the process's figures before
// and after.
//
// The test's own load of the stand-in (the fixture's) is released first, so
// that the plug-in's loads are the only ones and every cycle really maps and
// unmaps the library. AMBREL_LOAD_CYCLES sets the number of cycles.
#include "support/PluginFixture.h"
#include "hostkit/ProcessCounters.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <string>

#ifdef _WIN32
#include <windows.h>
// windows.h first.
#include <psapi.h>
#include <winternl.h>

#include <vector>
#else
#include <dlfcn.h>
#include <pthread.h>

#include <filesystem>
#include <vector>

#endif

namespace ambrel::test {
namespace {

constexpr int kDefaultCycles = 1200;
// Cycles before the first figures: the process's own first-use costs
// (loader caches, heap growth, the winmm and registry state of the first
// timer query) come before the count starts.
constexpr int kWarmUpCycles = 20;
// What the figures may move over all the cycles without anything leaking:
// the heap keeps some blocks free for reuse, the loader its caches. A leak of
// even 1 KiB per cycle exceeds it after the 1,200 cycles.
constexpr int64_t kMemoryTolerance = 512 << 10;
// Natively each dlopen of the sanitized plug-in keeps some 450 bytes in the
// sanitizer's allocator (the loader's and the sanitizer runtime's records of
// the object, a known limit of the native build): on top, per reload.
#ifdef _WIN32
constexpr int64_t kMemoryPerPluginLoad = 0;
#else
constexpr int64_t kMemoryPerPluginLoad = 1 << 10;
#endif
// Handles the system opens lazily and keeps (under Wine the registry keys of
// the multimedia timer's first query of a new thread or module).
constexpr int64_t kHandleTolerance = 8;

int Cycles() {
  const char* text = std::getenv("AMBREL_LOAD_CYCLES");
  const int cycles = text && *text ? std::atoi(text) : kDefaultCycles;
  return std::max(cycles, kWarmUpCycles + 1);
}

// ------------------------------------------------------------ process figures

struct Figures {
  int64_t tlsFree = 0;  // TLS indexes still free (natively: thread-specific keys)
  int64_t handles = 0;  // Windows handles; natively open file descriptors
  int64_t memory = 0;   // private bytes; natively the live heap
};

std::ostream& operator<<(std::ostream& out, const Figures& f) {
  return out << f.tlsFree << " free TLS indexes, " << f.handles << " handles, " << f.memory << " bytes";
}

#ifdef _WIN32
// Counts the TLS indexes still free by taking them all, and gives them back.
int64_t FreeTlsIndexes() {
  std::vector<DWORD> taken;
  for (DWORD index; (index = TlsAlloc()) != TLS_OUT_OF_INDEXES;) taken.push_back(index);
  for (const DWORD index : taken) TlsFree(index);
  return static_cast<int64_t>(taken.size());
}

bool VendorLibraryStillLoaded() { return test::VendorLibraryLoaded(); }
#else
int64_t FreeTlsIndexes() {
  std::vector<pthread_key_t> taken;
  for (pthread_key_t key; pthread_key_create(&key, nullptr) == 0;) taken.push_back(key);
  for (const pthread_key_t key : taken) pthread_key_delete(key);
  return static_cast<int64_t>(taken.size());
}

// The dynamic loader may keep an unloaded object mapped (the sanitizers'
// runtime pins it): natively an unload is not observed.
bool VendorLibraryStillLoaded() { return false; }
#endif

Figures Measure() { return {FreeTlsIndexes(), hostkit::HandleCount(), hostkit::PrivateBytes()}; }

void ExpectNothingKept(const char* what, int cycles, const Figures& start, const Figures& end,
                       int64_t memoryPerCycle = 0) {
  std::cout << "[ load cycles ] " << what << ", " << cycles - kWarmUpCycles << " cycles after the warm-up\n"
            << "[ load cycles ]   before: " << start << "\n"
            << "[ load cycles ]   after:  " << end << "\n";
  EXPECT_EQ(end.tlsFree, start.tlsFree) << what << ": TLS indexes kept";
  EXPECT_LE(end.handles, start.handles + kHandleTolerance) << what << ": handles kept";
  EXPECT_LE(end.memory - start.memory, kMemoryTolerance + (cycles - kWarmUpCycles) * memoryPerCycle)
      << what << ": memory kept";
}

class LoadCycles : public PluginTest {
protected:
  // The fixture's load of the stand-in goes: the plug-in's are the only ones.
  void SetUp() override {
    PluginTest::SetUp();
    ReleaseSimLibrary();
    ASSERT_FALSE(VendorLibraryStillLoaded());
  }

  // Connect and disconnect: the plug-in loads libfli.dll, opens the camera,
  // closes it and releases the library.
  void ConnectAndDisconnect(TestHost& host) {
    ASSERT_EQ(host.Run(u"GetDriverCCD_DLLinfos").Line(1), u"SUCCES");
#ifdef _WIN32
    ASSERT_TRUE(VendorLibraryStillLoaded());
#endif
    ASSERT_EQ(host.Run(u"OPEN_Driver", {u"ParamSetup1=FALSE"}).Line(1), u"SUCCES");
    ASSERT_EQ(host.Run(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));
    ASSERT_FALSE(VendorLibraryStillLoaded()) << "CLOSE_Driver kept libfli loaded";
  }
};

TEST_F(LoadCycles, ConnectingAndDisconnectingKeepsNothingOfTheVendorLibrary) {
  const int cycles = Cycles();
  Figures start;
  for (int n = 0; n < cycles && !HasFatalFailure(); ++n) {
    ConnectAndDisconnect(Host());
    if (n + 1 == kWarmUpCycles) start = Measure();
  }
  ASSERT_FALSE(HasFatalFailure());
  const Figures end = Measure();
  RecordProperty("tls", std::to_string(start.tlsFree) + " -> " + std::to_string(end.tlsFree));
  RecordProperty("handles", std::to_string(start.handles) + " -> " + std::to_string(end.handles));
  RecordProperty("memory", std::to_string(start.memory) + " -> " + std::to_string(end.memory));
  ExpectNothingKept("connect and disconnect", cycles, start, end);
}

TEST_F(LoadCycles, ReloadingThePluginKeepsNothing) {
  const int cycles = Cycles();
  UnloadPlugin();
  ASSERT_FALSE(PluginLoaded());
  Figures start;
  for (int n = 0; n < cycles && !HasFatalFailure(); ++n) {
    {
      TestHost host;
      ConnectAndDisconnect(host);
    }
    ASSERT_FALSE(PluginLoaded()) << "cycle " << n;
    if (n + 1 == kWarmUpCycles) start = Measure();
  }
  ASSERT_FALSE(HasFatalFailure());
  const Figures end = Measure();
  RecordProperty("tls", std::to_string(start.tlsFree) + " -> " + std::to_string(end.tlsFree));
  RecordProperty("handles", std::to_string(start.handles) + " -> " + std::to_string(end.handles));
  RecordProperty("memory", std::to_string(start.memory) + " -> " + std::to_string(end.memory));
  ExpectNothingKept("plug-in reload", cycles, start, end, kMemoryPerPluginLoad);
}

}  // namespace
}  // namespace ambrel::test
