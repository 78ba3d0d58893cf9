// The camera stand-in as the dispatcher fuzzer drives it: every variant is
// loaded once for the whole run; each input picks one, resets it and chooses
// the camera it simulates (device list, modes, model, sensor areas, pixel
// size), the vendor calls that fail and the ones that are slow. Fuzzer's
// thread only.
#pragma once

#include "support/SimLibrary.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <string>

namespace ambrel::fuzz {

// The variant chosen by the input, reset, with the plug-in's library search
// pointed at it.
const test::SimLibrary& SelectCameraVariant(FuzzedDataProvider& input, std::string& name);

// The simulated camera. Its sensor is kept small (at most a few hundred
// pixels a side), so that readouts stay quick.
void ConfigureCamera(FuzzedDataProvider& input, const test::SimLibrary& sim);

// Vendor calls that fail (any function, any result, after some calls) and a
// few that take a millisecond or two.
void InjectCameraFaults(FuzzedDataProvider& input, const test::SimLibrary& sim);

}  // namespace ambrel::fuzz
