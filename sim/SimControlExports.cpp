// The SimFLI_ control functions of sim/SimControl.h: plain C exports with the
// default calling convention, for tests only. Each one takes the
// Simulator's lock for the time it runs.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "sim/SimControl.h"
#include "sim/SimExport.h"
#include "sim/Simulator.h"

using ambrel::sim::Area;
using ambrel::sim::Injections;
using ambrel::sim::Simulator;
using ambrel::sim::VendorFunction;

namespace {

// The one shared instance that the exports below work on; PatternPixel alone does without it.
Simulator& Sim() { return Simulator::Instance(); }

// A null name is turned away here, because VendorFunctionNamed takes a string_view and that can't
// be built from a null pointer. Callers test the result before they use the simulator, so an
// unknown name changes nothing there.
std::optional<VendorFunction> Named(const char* name) {
  if (name == nullptr) return std::nullopt;
  return ambrel::sim::VendorFunctionNamed(name);
}

// Texts from a caller's array; nothing when the array is unusable.
std::optional<std::vector<std::string>> Texts(const char* const* texts, int32_t count) {
  // A count of 0 is usable even with a null array and gives an empty vector, so a caller can empty
  // a list with (nullptr, 0).
  if (count < 0 || (count > 0 && texts == nullptr)) return std::nullopt;
  std::vector<std::string> result;
  for (int32_t i = 0; i < count; ++i) {
    // One null entry rejects the whole array, so callers never store a partly read list.
    if (texts[i] == nullptr) return std::nullopt;
    result.emplace_back(texts[i]);
  }
  return result;
}

// Copies what fits and terminates it, but returns the full length of the text without the
// terminator. A null buffer or a length of 0 just asks for the size. With a text of 10 characters
// and length 4, three characters and the terminator are written and 10 is returned.
uint32_t CopyOut(const std::string& text, char* buffer, uint32_t length) {
  if (buffer != nullptr && length > 0) {
    // The test above makes length at least 1, so length - 1 can't wrap round.
    const std::size_t count = std::min<std::size_t>(text.size(), length - 1);
    std::memcpy(buffer, text.data(), count);
    buffer[count] = '\0';
  }
  return static_cast<uint32_t>(text.size());
}

}  // namespace

// Declares the export, compares its type with the TSimFLI_ pointer type, then opens the
// definition, so the body follows the macro directly. The separate declaration must come first,
// since decltype can only name a function that is already declared.
#define AMBREL_SIM_CONTROL(name, result, parameters)                              \
  extern "C" AMBREL_SIM_EXPORT result SimFLI_##name parameters;                   \
  static_assert(std::is_same_v<decltype(&SimFLI_##name), ambrel::TSimFLI_##name>, \
                "SimFLI_" #name " must have the type of sim/SimControl.h");       \
  extern "C" AMBREL_SIM_EXPORT result SimFLI_##name parameters

AMBREL_SIM_CONTROL(Reset, void, (void)) {
  Sim().Locked([](Simulator& sim) { sim.Reset(); });
}

// An unusable array gives kSimErrInvalid and leaves the old list in place. The strings are copied
// before the lock is taken, so the caller may free its array once this returns.
AMBREL_SIM_CONTROL(SetDevices, int32_t, (const char* const* entries, int32_t count)) {
  auto devices = Texts(entries, count);
  if (!devices) return ambrel::kSimErrInvalid;
  return Sim().Locked([&](Simulator& sim) {
    sim.Config().devices = std::move(*devices);
    return 0;
  });
}

// Any nonzero value turns this on. The configured devices stay as they are, so 0 brings them back
// into use.
AMBREL_SIM_CONTROL(SetNullDeviceList, void, (int32_t on)) {
  Sim().Locked([&](Simulator& sim) { sim.Config().nullDeviceList = on != 0; });
}

AMBREL_SIM_CONTROL(SetRevisions, void, (int32_t hardware, int32_t firmware)) {
  Sim().Locked([&](Simulator& sim) {
    sim.Config().hardwareRevision = hardware;
    sim.Config().firmwareRevision = firmware;
  });
}

AMBREL_SIM_CONTROL(SetCameraModes, int32_t, (const char* const* names, int32_t count)) {
  auto modes = Texts(names, count);
  if (!modes) return ambrel::kSimErrInvalid;
  return Sim().Locked([&](Simulator& sim) {
    sim.Config().cameraModes = std::move(*modes);
    // The mode in use was chosen from the old list. Resetting it under the same lock as the change
    // keeps other locked calls from meeting the new list with the old mode.
    sim.Camera().ResetMode();
    return 0;
  });
}

AMBREL_SIM_CONTROL(SetModel, void, (const char* model)) {
  // Building a std::string from a null pointer is undefined, so null is turned into an empty model
  // name.
  const std::string text = model == nullptr ? std::string() : std::string(model);
  Sim().Locked([&](Simulator& sim) { sim.Config().model = text; });
}

AMBREL_SIM_CONTROL(SetArrayArea, void, (int32_t ulx, int32_t uly, int32_t lrx, int32_t lry)) {
  Sim().Locked([&](Simulator& sim) { sim.Config().arrayArea = Area{ulx, uly, lrx, lry}; });
}

// As SkyScene counts an Area, the lower right corner lies just outside it: ulx 0 and lrx 1024 make
// 1024 columns.
AMBREL_SIM_CONTROL(SetVisibleArea, void, (int32_t ulx, int32_t uly, int32_t lrx, int32_t lry)) {
  Sim().Locked([&](Simulator& sim) { sim.Config().visibleArea = Area{ulx, uly, lrx, lry}; });
}

AMBREL_SIM_CONTROL(SetPixelSize, void, (double x, double y)) {
  Sim().Locked([&](Simulator& sim) {
    sim.Config().pixelSizeX = x;
    sim.Config().pixelSizeY = y;
  });
}

AMBREL_SIM_CONTROL(SetCooler, void, (double temperature, double degreesPerSecond)) {
  Sim().Locked([&](Simulator& sim) {
    sim.Config().coolerStart = temperature;
    sim.Config().coolerRate = degreesPerSecond;
    // Comes after the two assignments, because RestartCooler is passed only the time and not the
    // new values.
    sim.Camera().RestartCooler(Simulator::Clock::now());
  });
}

// Factors below 1 are raised to 1, so 0 and -3 both leave 1 as the maximum.
AMBREL_SIM_CONTROL(SetMaxBinning, void, (int32_t factor)) {
  Sim().Locked([&](Simulator& sim) { sim.Config().maxBinning = std::max<int32_t>(factor, 1); });
}

AMBREL_SIM_CONTROL(HoldExposure, void, (int32_t on)) {
  Sim().Locked([&](Simulator& sim) { sim.Config().holdExposure = on != 0; });
}

// kSimErrInvalid covers an unknown name as well as a result of 0, a negative skip or a count below
// -1. With skip 2 and count 1, the third call fails and the fourth runs normally. Setting a fault
// again for the same function replaces the old one, with its progress.
AMBREL_SIM_CONTROL(FailFunction, int32_t,
                   (const char* name, int32_t result, int32_t skip, int32_t count)) {
  const auto function = Named(name);
  if (!function) return ambrel::kSimErrInvalid;
  return Sim().Locked([&](Simulator& sim) {
    return sim.Faults().Fail(*function, result, skip, count) ? 0 : ambrel::kSimErrInvalid;
  });
}

// Crashes are stored apart from the faults of FailFunction, so a function can have both. A count
// of 0 is accepted and cancels the crash.
AMBREL_SIM_CONTROL(CrashFunction, int32_t, (const char* name, int32_t skip, int32_t count)) {
  const auto function = Named(name);
  if (!function) return ambrel::kSimErrInvalid;
  return Sim().Locked([&](Simulator& sim) {
    return sim.Faults().Crash(*function, skip, count) ? 0 : ambrel::kSimErrInvalid;
  });
}

AMBREL_SIM_CONTROL(CrashFunctionHoldingLock, int32_t, (const char* name, int32_t skip, int32_t count)) {
  const auto function = Named(name);
  if (!function) return ambrel::kSimErrInvalid;
  return Sim().Locked([&](Simulator& sim) {
    return sim.Faults().Crash(*function, skip, count, Injections::CrashKind::HoldingLock) ? 0
                                                                                          : ambrel::kSimErrInvalid;
  });
}

AMBREL_SIM_CONTROL(LockFree, int32_t, (void)) { return Sim().LockFree() ? 1 : 0; }

AMBREL_SIM_CONTROL(CrashUnwinds, int32_t, (void)) { return Sim().CrashUnwinds(); }

AMBREL_SIM_CONTROL(FreeStrandedLock, int32_t, (void)) { return Sim().FreeStrandedLock() ? 1 : 0; }

AMBREL_SIM_CONTROL(ClearFaults, void, (void)) {
  Sim().Locked([](Simulator& sim) { sim.Faults().ClearFaults(); });
}

// A delay of 0 is valid and takes an earlier one away, which ClearFaults does not do.
AMBREL_SIM_CONTROL(SetDelay, int32_t, (const char* name, int32_t ms)) {
  const auto function = Named(name);
  if (!function) return ambrel::kSimErrInvalid;
  return Sim().Locked([&](Simulator& sim) {
    return sim.Faults().SetDelay(*function, ms) ? 0 : ambrel::kSimErrInvalid;
  });
}

AMBREL_SIM_CONTROL(CallCount, int32_t, (const char* name)) {
  const auto function = Named(name);
  // -1 keeps a misspelt name from passing for a count of 0.
  if (!function) return -1;
  return Sim().Locked([&](Simulator& sim) { return sim.Log().Count(*function); });
}

// Returns how many arguments the last call had, even if fewer were copied. -1 means an unknown
// name or a function with no recorded arguments.
AMBREL_SIM_CONTROL(LastCallArgs, int32_t, (const char* name, double* args, int32_t max)) {
  const auto function = Named(name);
  if (!function) return -1;
  return Sim().Locked([&](Simulator& sim) {
    const auto& last = sim.Log().LastArguments(*function);
    if (!last) return -1;
    const auto count = static_cast<int32_t>(last->size());
    // A null args or a max of 0 or less skips the copy. With 4 arguments and max 2, two are
    // written and 4 is returned.
    for (int32_t i = 0; args != nullptr && i < std::min(count, max); ++i) {
      args[i] = (*last)[static_cast<std::size_t>(i)];
    }
    return count;
  });
}

// The log may grow between a call that asks for the size and the one that fetches the text, so
// compare the second result with the buffer length too.
AMBREL_SIM_CONTROL(CallLog, uint32_t, (char* buf, uint32_t len)) {
  return Sim().Locked([&](Simulator& sim) { return CopyOut(sim.Log().Text(), buf, len); });
}

AMBREL_SIM_CONTROL(ClearCallLog, void, (void)) {
  Sim().Locked([](Simulator& sim) {
    sim.Log().Clear();
    // This count is held by the Simulator and not by the log, so it is cleared separately, under
    // the same lock.
    sim.ClearCloseDuringCallCount();
  });
}

AMBREL_SIM_CONTROL(BadHandleCallCount, int32_t, (void)) {
  return Sim().Locked([](Simulator& sim) { return sim.Log().BadHandleCount(); });
}

AMBREL_SIM_CONTROL(BadHandleCallLog, uint32_t, (char* buf, uint32_t len)) {
  return Sim().Locked([&](Simulator& sim) { return CopyOut(sim.Log().BadHandleText(), buf, len); });
}

AMBREL_SIM_CONTROL(CloseDuringCallCount, int32_t, (void)) {
  return Sim().Locked([](Simulator& sim) { return sim.CloseDuringCallCount(); });
}

// Asks the Simulator directly and not through Locked; an unknown name gives -1, as in CallCount.
AMBREL_SIM_CONTROL(CallsInProgress, int32_t, (const char* name)) {
  const auto function = Named(name);
  return function ? Sim().CallsInProgress(*function) : -1;
}

AMBREL_SIM_CONTROL(FrameNumber, int32_t, (void)) {
  return Sim().Locked([](Simulator& sim) { return sim.Camera().FrameNumber(); });
}

AMBREL_SIM_CONTROL(RowsGrabbed, int32_t, (void)) {
  return Sim().Locked([](Simulator& sim) { return sim.Camera().RowsGrabbed(); });
}

AMBREL_SIM_CONTROL(ShutterOpen, int32_t, (void)) {
  return Sim().Locked([](Simulator& sim) { return sim.Camera().ShutterOpen() ? 1 : 0; });
}

AMBREL_SIM_CONTROL(SetPoint, double, (void)) {
  return Sim().Locked([](Simulator& sim) { return sim.Camera().SetPoint(); });
}

AMBREL_SIM_CONTROL(CameraMode, int32_t, (void)) {
  return Sim().Locked([](Simulator& sim) { return sim.Camera().CurrentMode(); });
}

AMBREL_SIM_CONTROL(OpenDeviceCount, int32_t, (void)) {
  return Sim().Locked([](Simulator& sim) { return sim.Devices().OpenCount(); });
}

// Counts lists handed out and not yet given back, so a test can check that its lists were freed.
AMBREL_SIM_CONTROL(OutstandingLists, int32_t, (void)) {
  return Sim().Locked([](Simulator& sim) { return sim.Devices().OutstandingLists(); });
}

AMBREL_SIM_CONTROL(PatternPixel, uint16_t, (int32_t frame, int32_t x, int32_t y)) {
  return ambrel::SimPatternPixel(frame, x, y);
}

// Every control function of sim/SimControl.h is defined above.
#define AMBREL_SIM_CHECK_DEFINED(name, result, parameters) \
  static_assert(std::is_same_v<decltype(&SimFLI_##name), ambrel::TSimFLI_##name>);
// Expands the check for each entry in the header's list, so an entry without an export above stops
// the build.
AMBREL_SIM_CONTROL_FUNCTIONS(AMBREL_SIM_CHECK_DEFINED)
#undef AMBREL_SIM_CHECK_DEFINED
