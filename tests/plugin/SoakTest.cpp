// The soak: thousands of exposure and readout cycles of small windows, as a
// host runs them, mixed with aborts, status polls during the exposure and
// during the readout, temperature queries during readouts, closing and
// reopening the camera (with libfli really unloaded and loaded again by the
// plug-in), injected vendor failures, and the shutdown under
// load: "CLOSE_Driver" and unloading the plug-in while an exposure timer
// ticks and while a readout runs. Every completed readout is checked pixel
// by pixel. At the end the process's threads and handles are back at their
// starting values and its memory has not grown.
//
// The test command runs a short soak. AMBREL_SOAK_CYCLES sets the number of
// cycles (the long soak: 5000), AMBREL_SOAK_SEED the sequence of cycles.
#include "support/PluginFixture.h"
#include "hostkit/ProcessCounters.h"

#include "sim/SimControl.h"
#include "platform/TextConversion.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <random>
#include <thread>

#ifdef _WIN32
#include <windows.h>
// windows.h first.
#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <map>
#else
#include <dlfcn.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>

#endif

namespace ambrel::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;
constexpr int kDefaultCycles = 300;
constexpr int kWarmUpCycles = 20;
constexpr uint16_t kUntouched = 0xA5A5;
constexpr uint16_t kAbortedPixel = 514;
// Memory may move this much between the warm-up and the end: allocator
// caches and the host's own buffers.
constexpr int64_t kMemoryTolerance = 4 << 20;
// What each reload of the plug-in and the stand-in may keep: the loader's
// and the runtime's records of the libraries (under Wine some 40 KiB).
#ifdef _WIN32
constexpr int64_t kMemoryPerReload = 64 << 10;
#else
constexpr int64_t kMemoryPerReload = 4 << 10;
#endif

int EnvironmentNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

// ------------------------------------------------------------ process figures

struct ProcessFigures {
  int64_t threads = 0;
  int64_t handles = 0;  // Windows handles; natively open file descriptors
  int64_t memory = 0;   // private bytes; natively the live heap
};

ProcessFigures Measure() {
  const hostkit::ProcessCounts counts = hostkit::CountProcess();
  return {counts.threads, counts.handles, counts.privateBytes};
}

#ifdef _WIN32
// The open handles by object type ("Event", "Thread", "Key", ...).
std::map<std::string, int64_t> HandleTypes() {
  using QueryObject = NTSTATUS(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
  const auto query = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  std::map<std::string, int64_t> types;
  for (ULONG_PTR value = 4; query && value < (ULONG_PTR{1} << 16); value += 4) {
    DWORD flags = 0;
    if (!GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) continue;
    alignas(8) unsigned char buffer[1024];
    ULONG length = 0;
    constexpr int kObjectTypeInformation = 2;
    std::string name = "?";
    if (query(reinterpret_cast<HANDLE>(value), kObjectTypeInformation, buffer, sizeof buffer, &length) == 0) {
      const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer);
      name.clear();
      for (USHORT i = 0; i < text->Length / 2; ++i) name += static_cast<char>(text->Buffer[i]);
    }
    ++types[name];
  }
  return types;
}

bool VendorLibraryStillLoaded() { return test::VendorLibraryLoaded(); }
#else
// The dynamic loader may keep an unloaded object mapped (the sanitizers'
// runtime pins it): natively an unload is not observed.
bool VendorLibraryStillLoaded() { return false; }
#endif

#ifdef _WIN32
// A lock of the threading runtime creates the event it waits on the first
// time it is contended, and keeps it for its life: under load a few events
// may appear after the warm-up without anything leaking.
constexpr int64_t kLazyEvents = 4;
#else
constexpr int64_t kLazyEvents = 0;
std::map<std::string, int64_t> HandleTypes() { return {}; }
#endif

std::string Describe(const std::map<std::string, int64_t>& types) {
  std::string out;
  for (const auto& [name, count] : types) out += name + " " + std::to_string(count) + ", ";
  return out;
}

// Every type of handle as many at the end as after the warm-up, but for
// the events that contended locks create.
void ExpectSameHandles(const std::map<std::string, int64_t>& start,
                       const std::map<std::string, int64_t>& end) {
  std::map<std::string, int64_t> all = start;
  all.insert(end.begin(), end.end());
  for (const auto& entry : all) {
    const std::string& type = entry.first;
    const int64_t before = start.count(type) ? start.at(type) : 0;
    const int64_t after = end.count(type) ? end.at(type) : 0;
    if (type == "Event") {
      EXPECT_GE(after, before) << type;
      EXPECT_LE(after, before + kLazyEvents) << type;
    } else {
      EXPECT_EQ(after, before) << type;
    }
  }
}

std::ostream& operator<<(std::ostream& out, const ProcessFigures& f) {
  return out << f.threads << " threads, " << f.handles << " handles, " << f.memory << " bytes";
}

// ------------------------------------------------------------ the frames

// A window of the sensor as "InitExposure" takes it: columns X1..X2 and rows
// Y1..Y2 counted from 1, binned.
struct Window {
  int32_t x1, x2, y1, y2, binX, binY;
  int32_t Width() const { return (x2 - x1 + 1) / binX; }
  int32_t Height() const { return (y2 - y1 + 1) / binY; }
  std::vector<std::u16string> Parameters(int32_t exposureMs) const {
    return {u"CCD#=1",
            u"ClockMode=1",
            u"Exposure=" + IntToStr(exposureMs),
            u"BinningX=" + IntToStr(binX),
            u"BinningY=" + IntToStr(binY),
            u"X2=" + IntToStr(x2),
            u"X1=" + IntToStr(x1),
            u"Y2=" + IntToStr(y2),
            u"Y1=" + IntToStr(y1),
            u"ShutterOpen=1"};
  }
  // The stand-in's pixel of frame `frame` at binned column c and row r.
  uint16_t Pixel(int32_t frame, int32_t c, int32_t r) const {
    return SimPatternPixel(frame, x1 - 1 + c * binX, y1 - 1 + r * binY);
  }
};

// The host's pixel buffer of one readout.
class HostBuffer {
public:
  explicit HostBuffer(const Window& window)
      : width_(window.Width()), pixels_(static_cast<size_t>(window.Width() * window.Height()), kUntouched) {}
  std::u16string AddressParameter() const {
    return u"ImageAddress=" + IntToStr(static_cast<int64_t>(reinterpret_cast<uintptr_t>(pixels_.data())));
  }
  uint16_t At(int32_t c, int32_t r) const { return pixels_[static_cast<size_t>(r * width_ + c)]; }

private:
  int32_t width_;
  std::vector<uint16_t> pixels_;
};

// What a readout must have delivered: the rows before `rowsDelivered` hold
// the frame (or the aborted frame's constant), the rest are untouched.
struct FrameExpectation {
  Window window;
  int32_t frame = 0;
  bool aborted = false;
  int32_t rowsDelivered = 0;
};

// ------------------------------------------------------------ the soak

enum class Cycle {
  Exposure,          // expose, collect, read out
  Abort,             // abort the exposure, read out the constant frame
  FailedStart,       // FLIExposeFrame fails
  FailedRow,         // a row fails during the readout
  FailedTemperature, // FLIGetTemperature fails
  FailedCancel,      // FLICancelExposure fails once, the second abort works
  FailedTick,        // the timer's status query fails: the exposure ends early
  Reopen,            // "CLOSE_Driver", then listing, opening, description
  CloseDuringExposure,
  CloseDuringReadout,
  UnloadDuringExposure,
  UnloadDuringReadout,
};

// The cycles of the soak, each kind as often as it comes in the list.
constexpr Cycle kCycles[] = {
    Cycle::Exposure, Cycle::Exposure, Cycle::Exposure, Cycle::Exposure, Cycle::Exposure,
    Cycle::Exposure, Cycle::Abort, Cycle::Abort, Cycle::Abort, Cycle::FailedStart,
    Cycle::FailedRow,
    Cycle::FailedTemperature, Cycle::FailedCancel, Cycle::FailedTick, Cycle::Reopen,
    Cycle::CloseDuringExposure, Cycle::CloseDuringReadout};

// The unloads under load. Each reloads the plug-in and the stand-in, and
// every load of a library built with the static MinGW runtime keeps a few
// handles of the loading thread: these are counted apart.
constexpr Cycle kUnloads[] = {
#ifdef _WIN32
    // Natively an unload waits for the plug-in's threads (at most 30 s each)
    // and then unmaps it under a timer that still ticks: not tried there.
    Cycle::UnloadDuringExposure,
#endif
    Cycle::UnloadDuringReadout};

class Soak : public PluginTest {
protected:
  // An open, described camera whose rows take a millisecond each, so that
  // polls and temperature queries meet running readouts.
  void Prepare() {
    OpenCamera();
    ASSERT_EQ(Ok(u"GetCCD_infos", {u"CCD#=1"}).Line(1), u"SUCCES");
    ASSERT_EQ(Sim().Sim().SetDelay("FLIGrabRow", 1), 0);
  }

  Window RandomWindow() {
    const int32_t width = Uniform(4, 24);
    const int32_t height = Uniform(2, 12);
    const int32_t x1 = Uniform(1, 3100 - width);
    const int32_t y1 = Uniform(1, 2070 - height);
    return {x1, x1 + width - 1, y1, y1 + height - 1, Uniform(1, 2), Uniform(1, 2)};
  }
  int32_t Uniform(int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random_);
  }

  Answer Status() {
    const Answer answer = Ok(u"CCDStatus", {u"CCD#=1"});
    ++polls_;
    return answer;
  }

  // Polls until the record reports `status`.
  bool PollUntil(const std::u16string& status) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Status().Line(2) == status) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  // Starts an exposure; the frame number it will carry.
  int32_t StartExposure(const Window& window, int32_t exposureMs) {
    EXPECT_EQ(Ok(u"InitExposure", window.Parameters(exposureMs)).Line(1), u"SUCCES");
    return Sim().Sim().FrameNumber();
  }

  // Reads the frame out while polling the status and the temperature, and
  // checks every pixel.
  void ReadOut(const FrameExpectation& expected) {
    HostBuffer buffer(expected.window);
    const Answer start = Ok(u"StartReadoutCCD", {u"CCD#=1", buffer.AddressParameter()});
    ASSERT_EQ(start.Line(1), u"SUCCES");
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
      const Answer status = Status();
      if (status.Line(2) == u"READOUT_COMPLETED") break;
      ASSERT_EQ(status.Line(2), u"READOUT_in_PROGRESS");
      // A readout that ends while the status is answered leaves no progress
      // line; otherwise the progress comes third.
      if (status.lineCount != 2) {
        ASSERT_EQ(status.lineCount, 3);
        ASSERT_EQ(status.Line(3).rfind(u"ReadoutProgression = ", 0), 0u) << Utf8(status.Line(3));
      }
      const Answer temperature = Ok(u"GetCCD_tempe", {u"CCD#=1"});
      ASSERT_EQ(temperature.Line(1), u"SUCCES");
      if (temperature.Line(3) == u"Copied=True") ++copiedTemperatures_;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    }
    ExpectPixels(buffer, expected);
    ++readouts_;
  }

  void ExpectPixels(const HostBuffer& buffer, const FrameExpectation& expected) {
    const Window& w = expected.window;
    int32_t wrong = 0;
    for (int32_t r = 0; r < w.Height(); ++r) {
      for (int32_t c = 0; c < w.Width(); ++c) {
        const uint16_t want = r >= expected.rowsDelivered ? kUntouched
                              : expected.aborted          ? kAbortedPixel
                                                          : w.Pixel(expected.frame, c, r);
        if (buffer.At(c, r) != want) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << "frame " << expected.frame << (expected.aborted ? " (aborted)" : "")
                        << " of " << w.Width() << " x " << w.Height();
  }

  // --------------------------------------------------------- the cycles

  void RunExposure() {
    const Window w = RandomWindow();
    const int32_t frame = StartExposure(w, Uniform(0, 30));
    ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
    aborted_ = false;
    ASSERT_EQ(Status().Line(2), u"Idle");
    ReadOut({w, frame, false, w.Height()});
  }

  void RunAbort() {
    const Window w = RandomWindow();
    const int32_t frame = StartExposure(w, 5000);
    EXPECT_EQ(Status().Line(2), u"EXPOSURE_PENDING");
    const Answer abort = Ok(u"AbortExposure", {u"CCD#=1"});
    ASSERT_EQ(abort.Line(1), u"SUCCES");
    aborted_ = true;
    ASSERT_EQ(Status().Line(2), u"EXPOSURE_COMPLETED");
    ReadOut({w, frame, true, w.Height()});
  }

  void RunFailedStart() {
    const std::u16string before = Status().Line(2);
    Sim().Sim().FailFunction("FLIExposeFrame", -5, 0, 1);
    const Answer answer = Ok(u"InitExposure", RandomWindow().Parameters(10));
    EXPECT_EQ(answer.lineCount, 1);
    EXPECT_EQ(answer.Line(1), u"FAILED");
    EXPECT_EQ(answer.Line(2), u"FAILED Call to FLIExposeFrame has failed !");
    EXPECT_EQ(Status().Line(2), before);
  }

  void RunFailedRow() {
    const Window w = RandomWindow();
    const int32_t frame = StartExposure(w, 0);
    ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
    aborted_ = false;
    const int32_t failing = Uniform(0, w.Height() - 1);
    Sim().Sim().FailFunction("FLIGrabRow", -5, failing, 1);
    ReadOut({w, frame, false, failing});
  }

  void RunFailedTemperature() {
    Sim().Sim().FailFunction("FLIGetTemperature", -5, 0, 1);
    EXPECT_EQ(Ok(u"GetCCD_tempe", {u"CCD#=1"}).Read(),
              Lines({u"FAILED", u"FAILED call to FLIGetTemperature has failed !", u"0"}));
    EXPECT_EQ(Ok(u"GetCCD_tempe", {u"CCD#=1"}).Line(3), u"Copied=False");
  }

  void RunFailedCancel() {
    const Window w = RandomWindow();
    const int32_t frame = StartExposure(w, 5000);
    Sim().Sim().FailFunction("FLICancelExposure", -5, 0, 1);
    EXPECT_EQ(Ok(u"AbortExposure", {u"CCD#=1"}).Line(2), u"FAILED Call to FLICancelExposure has failed !");
    aborted_ = true;
    EXPECT_EQ(Status().Line(2), u"EXPOSURE_PENDING");
    ASSERT_EQ(Ok(u"AbortExposure", {u"CCD#=1"}).Line(1), u"SUCCES");
    ASSERT_EQ(Status().Line(2), u"EXPOSURE_COMPLETED");
    ReadOut({w, frame, true, w.Height()});
  }

  // The timer's first questions to the camera fail: the exposure stays
  // pending until the camera answers, and the new exposure is a real frame
  // whatever an earlier abort left.
  void RunFailedTick() {
    const Window w = RandomWindow();
    Sim().Sim().FailFunction("FLIGetExposureStatus", -5, 0, 3);
    const int32_t frame = StartExposure(w, 0);
    ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
    EXPECT_GE(Sim().Sim().CallCount("FLIGetExposureStatus"), 4);
    Sim().Sim().ClearFaults();
    aborted_ = false;
    ReadOut({w, frame, false, w.Height()});
  }

  void Reopen() {
    ASSERT_EQ(Ok(u"GetDriverCCD_DLLinfos").Line(1), u"SUCCES");
    ASSERT_EQ(Ok(u"OPEN_Driver", {u"ParamSetup1=FALSE"}).Line(1), u"SUCCES");
    ASSERT_EQ(Ok(u"GetCCD_infos", {u"CCD#=1"}).Line(1), u"SUCCES");
  }

  void RunReopen() {
    if (Uniform(0, 1) == 0) {
      // A close the camera refuses keeps the library: the next one closes.
      Sim().Sim().FailFunction("FLIClose", -5, 0, 1);
      EXPECT_EQ(Ok(u"CLOSE_Driver").Line(2), u"FAILED call to FLICLOSE has failed !");
    }
    ASSERT_EQ(Ok(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));
    EXPECT_EQ(Sim().Sim().OpenDeviceCount(), 0);
    // The test lets go of its own load of the stand-in meanwhile, so that
    // the close really unloads it and the listing maps it afresh, as for a
    // host whose only load of libfli is the plug-in's.
    CollectCounts();
    ReleaseSimLibrary();
    EXPECT_FALSE(VendorLibraryStillLoaded()) << "CLOSE_Driver kept libfli loaded";
    ASSERT_EQ(Ok(u"GetDriverCCD_DLLinfos").Line(1), u"SUCCES");
    ASSERT_EQ(Ok(u"OPEN_Driver", {u"ParamSetup1=FALSE"}).Line(1), u"SUCCES");
    HoldSimLibrary();
    ASSERT_EQ(Sim().Sim().SetDelay("FLIGrabRow", 1), 0);
    ASSERT_EQ(Ok(u"GetCCD_infos", {u"CCD#=1"}).Line(1), u"SUCCES");
    ++vendorReloads_;
  }

  // "CLOSE_Driver" while the exposure timer ticks: the timer is stopped
  // before the camera is closed, and the close ends the exposure.
  void RunCloseDuringExposure() {
    StartExposure(RandomWindow(), 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(Uniform(0, 250)));
    ASSERT_EQ(Ok(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));
    const int32_t polls = Sim().Sim().CallCount("FLIGetExposureStatus");
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(Sim().Sim().CallCount("FLIGetExposureStatus"), polls);
    EXPECT_EQ(Status().Line(2), u"EXPOSURE_COMPLETED");
    Reopen();
    ++underLoad_;
  }

  // "CLOSE_Driver" during a readout waits for its end: the frame is whole.
  void RunCloseDuringReadout() {
    const Window w = RandomWindow();
    const int32_t frame = StartExposure(w, 0);
    ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
    aborted_ = false;
    Sim().Sim().SetDelay("FLIGrabRow", 5);
    HostBuffer buffer(w);
    ASSERT_EQ(Ok(u"StartReadoutCCD", {u"CCD#=1", buffer.AddressParameter()}).Line(1), u"SUCCES");
    std::this_thread::sleep_for(std::chrono::milliseconds(Uniform(0, 20)));
    ASSERT_EQ(Ok(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));
    EXPECT_EQ(Sim().Sim().CallsInProgress("FLIGrabRow"), 0);
    ExpectPixels(buffer, {w, frame, false, w.Height()});
    Sim().Sim().SetDelay("FLIGrabRow", 1);
    Reopen();
    ++underLoad_;
  }

  // Unloading while the exposure timer ticks: the timer keeps the plug-in
  // loaded and goes on polling; a host that loads the plug-in again finds
  // the same exposure and closes it.
  void RunUnloadDuringExposure() {
    StartExposure(RandomWindow(), 5000);
    UnloadPlugin();
    const int32_t polls = Sim().Sim().CallCount("FLIGetExposureStatus");
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (Sim().Sim().CallCount("FLIGetExposureStatus") < polls + 2 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    EXPECT_GE(Sim().Sim().CallCount("FLIGetExposureStatus"), polls + 2);
    EXPECT_TRUE(PluginLoaded());
    {
      TestHost again;
      EXPECT_EQ(again.Run(u"CCDStatus", {u"CCD#=1"}).Line(2), u"EXPOSURE_PENDING");
      EXPECT_EQ(again.Run(u"CLOSE_Driver").Line(1), u"SUCCES");
    }
    // The timer's worker lets the plug-in go when it ends.
    const auto unloaded = std::chrono::steady_clock::now() + kDeadline;
    while (PluginLoaded() && std::chrono::steady_clock::now() < unloaded)
      std::this_thread::sleep_for(2ms);
    EXPECT_FALSE(PluginLoaded());
    FreshPlugin();
  }

  // Unloading during a readout: the readout keeps the plug-in loaded until
  // its last row, then the plug-in goes.
  void RunUnloadDuringReadout() {
    const Window w = RandomWindow();
    const int32_t frame = StartExposure(w, 0);
    ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
    aborted_ = false;
    ASSERT_EQ(Status().Line(2), u"Idle");
    Sim().Sim().SetDelay("FLIGrabRow", 3);
    HostBuffer buffer(w);
    ASSERT_EQ(Ok(u"StartReadoutCCD", {u"CCD#=1", buffer.AddressParameter()}).Line(1), u"SUCCES");
    UnloadPlugin();
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (PluginLoaded() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(2ms);
    ASSERT_FALSE(PluginLoaded());
    ExpectPixels(buffer, {w, frame, false, w.Height()});
    FreshPlugin();
  }

  // A fresh load of the plug-in and the camera, as after a host's restart.
  void FreshPlugin() {
    CollectCounts();
    UseVariant("full");
    aborted_ = false;
    Prepare();
    ++underLoad_;
  }

  void Run(Cycle cycle) {
    switch (cycle) {
      case Cycle::Exposure: RunExposure(); break;
      case Cycle::Abort: RunAbort(); break;
      case Cycle::FailedStart: RunFailedStart(); break;
      case Cycle::FailedRow: RunFailedRow(); break;
      case Cycle::FailedTemperature: RunFailedTemperature(); break;
      case Cycle::FailedCancel: RunFailedCancel(); break;
      case Cycle::FailedTick: RunFailedTick(); break;
      case Cycle::Reopen: RunReopen(); break;
      case Cycle::CloseDuringExposure: RunCloseDuringExposure(); break;
      case Cycle::CloseDuringReadout: RunCloseDuringReadout(); break;
      case Cycle::UnloadDuringExposure: RunUnloadDuringExposure(); break;
      case Cycle::UnloadDuringReadout: RunUnloadDuringReadout(); break;
    }
    CollectCounts();
  }

  // The stand-in's records of calls that must never happen, summed before
  // its log is cleared (it would grow with every cycle).
  void CollectCounts() {
    badHandleCalls_ += Sim().Sim().BadHandleCallCount();
    closesDuringCalls_ += Sim().Sim().CloseDuringCallCount();
    if (Sim().Sim().BadHandleCallCount() != 0) std::cout << Sim().BadHandleCallLog();
    Sim().Sim().ClearCallLog();
  }

  // Waits until the figures come back to `start` (threads and their
  // handles end a little after the work that used them).
  static ProcessFigures Settle(const ProcessFigures& start, bool handlesToo = true) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    ProcessFigures now = Measure();
    while ((now.threads != start.threads ||
            (handlesToo && (now.handles < start.handles || now.handles > start.handles + kLazyEvents))) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      now = Measure();
    }
    return now;
  }

  // The figures once the thread count has stayed the same for a while: the
  // last cycle's threads have ended.
  static ProcessFigures Quiet() {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    ProcessFigures now = Measure();
    for (int steady = 0; steady < 3 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(50ms);
      const ProcessFigures next = Measure();
      steady = next.threads == now.threads && next.handles == now.handles ? steady + 1 : 0;
      now = next;
    }
    return now;
  }

  std::mt19937 random_{static_cast<uint32_t>(EnvironmentNumber("AMBREL_SOAK_SEED", 20101002))};
  bool aborted_ = false;  // the record's abort flag as the plug-in keeps it
  int64_t polls_ = 0;
  int64_t readouts_ = 0;
  int64_t copiedTemperatures_ = 0;
  int64_t underLoad_ = 0;
  int64_t vendorReloads_ = 0;
  int64_t badHandleCalls_ = 0;
  int64_t closesDuringCalls_ = 0;
};

TEST_F(Soak, CyclesLeaveThreadsHandlesAndMemoryAsTheyWere) {
  const int cycles = std::max(EnvironmentNumber("AMBREL_SOAK_CYCLES", kDefaultCycles), kWarmUpCycles + 1);
  Prepare();
  ProcessFigures start;
  std::map<std::string, int64_t> startTypes;
  const auto began = std::chrono::steady_clock::now();
  for (int n = 0; n < cycles && !HasFatalFailure(); ++n) {
    // The warm-up meets every kind of cycle before the figures are taken;
    // then the cycles come in a random order.
    const Cycle cycle = n < static_cast<int>(std::size(kCycles))
                            ? kCycles[n]
                            : kCycles[static_cast<size_t>(Uniform(0, std::size(kCycles) - 1))];
    Run(cycle);
    if (n + 1 == kWarmUpCycles) {
      start = Quiet();
      startTypes = HandleTypes();
    }
  }
  ASSERT_FALSE(HasFatalFailure());
  const ProcessFigures end = Settle(start);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();

  std::cout << "[ soak ] " << cycles << " cycles in " << seconds << " s: " << readouts_
            << " readouts checked, " << polls_ << " status polls, " << copiedTemperatures_
            << " temperatures copied during readouts, " << underLoad_ << " shutdowns under load, "
            << vendorReloads_ << " reloads of libfli\n"
            << "[ soak ] after warm-up: " << start << "\n"
            << "[ soak ] at the end:    " << end << "\n";
  if (!startTypes.empty())
    std::cout << "[ soak ] handles after warm-up: " << Describe(startTypes) << "\n"
              << "[ soak ] handles at the end:    " << Describe(HandleTypes()) << "\n";
  RecordProperty("cycles", cycles);
  RecordProperty("threads", std::to_string(start.threads) + " -> " + std::to_string(end.threads));
  RecordProperty("handles", std::to_string(start.handles) + " -> " + std::to_string(end.handles));
  RecordProperty("memory", std::to_string(start.memory) + " -> " + std::to_string(end.memory));

  EXPECT_EQ(end.threads, start.threads);
  EXPECT_GE(end.handles, start.handles);
  EXPECT_LE(end.handles, start.handles + kLazyEvents);
  ExpectSameHandles(startTypes, HandleTypes());
  EXPECT_LE(end.memory - start.memory, kMemoryTolerance);
  EXPECT_EQ(badHandleCalls_, 0);
  EXPECT_EQ(closesDuringCalls_, 0);
  EXPECT_GT(copiedTemperatures_, 0);
  EXPECT_GT(vendorReloads_, 0);
}

TEST_F(Soak, UnloadingUnderLoadWaitsForTheWorkAndLeavesNoThread) {
  const int rounds = std::max(EnvironmentNumber("AMBREL_SOAK_UNLOADS", 8), 2);
  Prepare();
  ProcessFigures start;
  for (int n = 0; n < rounds && !HasFatalFailure(); ++n) {
    Run(kUnloads[static_cast<size_t>(n) % std::size(kUnloads)]);
    Run(Cycle::Exposure);
    if (n == 0) start = Quiet();
  }
  ASSERT_FALSE(HasFatalFailure());
  const ProcessFigures end = Settle(start, false);
  std::cout << "[ soak ] " << rounds << " unloads under load: after the first " << start
            << "; at the end " << end << "\n";
  EXPECT_EQ(end.threads, start.threads);
  EXPECT_LE(end.memory - start.memory, kMemoryTolerance + rounds * kMemoryPerReload);
  EXPECT_EQ(badHandleCalls_, 0);
  EXPECT_EQ(closesDuringCalls_, 0);
}

}  // namespace
}  // namespace ambrel::test
