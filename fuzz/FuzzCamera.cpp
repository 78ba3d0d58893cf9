/*
 * Turns fuzz input into a simulated camera: which library variant is loaded, what it reports, and
 * which of its calls fail or take time. SelectCameraVariant comes first, because it resets the
 * simulation and returns the library that the two other functions then change. The settings live
 * in that library, which is shared by later inputs that pick the same variant, so the reset is
 * what separates one input from the next. What the input leaves alone keeps the simulation's
 * defaults. The order of the draws decides what a saved input means, so moving one changes how
 * existing inputs play out.
 */
#include "FuzzCamera.h"

#include "FuzzText.h"

#include "platform/Library.h"

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <vector>

namespace ambrel::fuzz {

namespace {

// The macro list is expanded with a stringizing macro, so a function added to the list becomes a
// possible fault, delay and "no_" variant without a change here.
constexpr const char* kFunctions[] = {
#define AMBREL_FUZZ_FUNCTION_NAME(name) #name,
    AMBREL_FLI_FUNCTIONS(AMBREL_FUZZ_FUNCTION_NAME)
#undef AMBREL_FUZZ_FUNCTION_NAME
};

const char* ConsumeFunction(FuzzedDataProvider& input) {
  return kFunctions[input.ConsumeIntegralInRange<size_t>(0, std::size(kFunctions) - 1)];
}

std::string ConsumeVariantName(FuzzedDataProvider& input) {
  // Mostly the complete library; otherwise one that lacks functions.
  const size_t pick = input.ConsumeIntegralInRange<size_t>(0, 3 * std::size(kFunctions));
  // With n functions there are 3n + 1 picks: n name a library without one function, one names the
  // library without camera modes, and the remaining 2n, about two thirds, give "full".
  if (pick < std::size(kFunctions)) return std::string("no_") + kFunctions[pick];
  if (pick == std::size(kFunctions)) return "no_camera_modes";
  return "full";
}

// Each char becomes one unit, which is right for ASCII text only.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

void SetDeviceList(FuzzedDataProvider& input, const test::SimLibrary& sim) {
  std::vector<std::string> entries;
  // Three of the eight draws keep the default camera. The others cover an empty list, a null list,
  // two devices, and entries of arbitrary text with or without a ";" after it.
  switch (input.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: entries = {}; break;
    case 1: sim.Sim().SetNullDeviceList(1); return;
    case 2: entries = {"flipro7", "flipro0;Second camera"}; break;
    case 3: entries = {ConsumeNarrowText(input, 300) + ";rest"}; break;
    case 4: entries = {ConsumeNarrowText(input, 300)}; break;
    default: return;  // the default camera
  }
  // The pointers borrow from `entries`, which must not change or go away before SetDevices
  // returns.
  std::vector<const char*> pointers;
  for (const auto& e : entries) pointers.push_back(e.c_str());
  sim.Sim().SetDevices(pointers.data(), static_cast<int32_t>(pointers.size()));
}

void SetCameraModes(FuzzedDataProvider& input, const test::SimLibrary& sim) {
  std::vector<std::string> names;
  switch (input.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: break;  // no modes
    case 1: names = {"1.0 MHz", "8.0 MHz"}; break;
    // Names that are hard to read as a rate: a decimal comma, no number, a zero, and another unit.
    case 2: names = {"2,5 MHz", "fast", "0 Hz", "1000 kHz"}; break;
    case 3: {
      const int count = input.ConsumeIntegralInRange<int>(1, 4);
      for (int i = 0; i < count; ++i) names.push_back(ConsumeNarrowText(input, 260));
      break;
    }
    default: return;  // the default modes
  }
  std::vector<const char*> pointers;
  for (const auto& n : names) pointers.push_back(n.c_str());
  sim.Sim().SetCameraModes(pointers.data(), static_cast<int32_t>(pointers.size()));
}

// Two of six draws give the ordinary 9e-6. The rest include NaN, negative infinity, zero, negative
// and huge values.
double ConsumePixelSize(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: return input.ConsumeFloatingPoint<double>();
    case 1: return std::numeric_limits<double>::quiet_NaN();
    case 2: return -std::numeric_limits<double>::infinity();
    case 3: return input.ConsumeFloatingPointInRange<double>(-1e-3, 1e-3);
    default: return 9e-6;
  }
}

void SetSensorAreas(FuzzedDataProvider& input, const test::SimLibrary& sim) {
  if (input.ConsumeIntegralInRange<int>(0, 5) == 0) {
    // Anything a camera might report, inverted and negative areas included.
    int32_t v[8];
    for (int32_t& x : v) x = input.ConsumeIntegralInRange<int32_t>(-100, 300);
    sim.Sim().SetArrayArea(v[0], v[1], v[2], v[3]);
    sim.Sim().SetVisibleArea(v[4], v[5], v[6], v[7]);
    return;
  }
  const int32_t prescanX = input.ConsumeIntegralInRange<int32_t>(0, 4);
  const int32_t prescanY = input.ConsumeIntegralInRange<int32_t>(0, 4);
  const int32_t width = input.ConsumeIntegralInRange<int32_t>(1, 48);
  const int32_t height = input.ConsumeIntegralInRange<int32_t>(1, 32);
  const int32_t overscanX = input.ConsumeIntegralInRange<int32_t>(0, 4);
  const int32_t overscanY = input.ConsumeIntegralInRange<int32_t>(0, 4);
  // The visible area lies inside the array area by construction. With a prescan of 2, a width of
  // 40 and an overscan of 3, it spans 2 to 42 of an array that spans 0 to 45. The largest array is
  // 56 by 40.
  sim.Sim().SetVisibleArea(prescanX, prescanY, prescanX + width, prescanY + height);
  sim.Sim().SetArrayArea(0, 0, prescanX + width + overscanX, prescanY + height + overscanY);
}

// The result is never 0: the table holds none, and a drawn 0 becomes -1. So an injected fault
// always differs from a zero return.
int32_t ConsumeResult(FuzzedDataProvider& input) {
  constexpr int32_t results[] = {-1, -5, -9, -22, -61, 1, 2, std::numeric_limits<int32_t>::min(),
                                 std::numeric_limits<int32_t>::max()};
  if (input.ConsumeIntegralInRange<int>(0, 7) == 0) {
    const int32_t any = input.ConsumeIntegral<int32_t>();
    return any == 0 ? -1 : any;
  }
  return results[input.ConsumeIntegralInRange<size_t>(0, std::size(results) - 1)];
}

}  // namespace

const test::SimLibrary& SelectCameraVariant(FuzzedDataProvider& input, std::string& name) {
  // Lives for the whole run, so a variant is loaded on its first use only. The libraries are held
  // by pointer, and the returned references stay valid as the map grows.
  static std::map<std::string, std::unique_ptr<test::SimLibrary>> loaded;
  name = ConsumeVariantName(input);
  auto& sim = loaded[name];
  if (!sim) sim = std::make_unique<test::SimLibrary>(name);
  // Clears what an earlier input set in this same library; ConfigureCamera and InjectCameraFaults
  // must run after it.
  sim->Sim().Reset();
  platform::SetLibrarySearchDirectory(Wide(test::SimLibrary::Directory(name)));
  return *sim;
}

// Each optional group is drawn on its own, so odd values of one kind meet ordinary ones of
// another. Only the sensor areas and the exposure hold are set for every input.
void ConfigureCamera(FuzzedDataProvider& input, const test::SimLibrary& sim) {
  SetSensorAreas(input, sim);
  if (input.ConsumeBool()) SetDeviceList(input, sim);
  if (input.ConsumeBool()) SetCameraModes(input, sim);
  if (input.ConsumeIntegralInRange<int>(0, 3) == 0) sim.Sim().SetModel(ConsumeNarrowText(input, 400).c_str());
  if (input.ConsumeIntegralInRange<int>(0, 3) == 0)
    sim.Sim().SetPixelSize(ConsumePixelSize(input), ConsumePixelSize(input));
  if (input.ConsumeIntegralInRange<int>(0, 3) == 0)
    sim.Sim().SetMaxBinning(input.ConsumeIntegralInRange<int32_t>(1, 16));
  if (input.ConsumeIntegralInRange<int>(0, 3) == 0)
    sim.Sim().SetCooler(input.ConsumeFloatingPointInRange<double>(-1e6, 1e6),
                        input.ConsumeFloatingPointInRange<double>(0, 1000));
  if (input.ConsumeIntegralInRange<int>(0, 5) == 0)
    sim.Sim().SetRevisions(input.ConsumeIntegral<int32_t>(), input.ConsumeIntegral<int32_t>());
  sim.Sim().HoldExposure(input.ConsumeIntegralInRange<int>(0, 3) == 0 ? 1 : 0);
}

// Draws up to four faults and up to two delays. The same function may be drawn more than once, and
// a delay may be 0.
void InjectCameraFaults(FuzzedDataProvider& input, const test::SimLibrary& sim) {
  const int faults = input.ConsumeIntegralInRange<int>(0, 4);
  for (int i = 0; i < faults; ++i) {
    constexpr int32_t counts[] = {-1, 1, 2, 5};
    sim.Sim().FailFunction(ConsumeFunction(input), ConsumeResult(input),
                           input.ConsumeIntegralInRange<int32_t>(0, 6),
                           counts[input.ConsumeIntegralInRange<size_t>(0, std::size(counts) - 1)]);
  }
  const int delays = input.ConsumeIntegralInRange<int>(0, 2);
  for (int i = 0; i < delays; ++i)
    sim.Sim().SetDelay(ConsumeFunction(input), input.ConsumeIntegralInRange<int32_t>(0, 2));
}

}  // namespace ambrel::fuzz
