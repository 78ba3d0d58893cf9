// The choice of the camera's readout mode from the names the camera reports:
// each name's first blank-separated word is read as a number (a readout speed
// with "." as decimal separator); high speed takes the largest number above
// 0, low speed the smallest below 1000. Ties keep the earlier mode. Plain
// logic, any thread.
#pragma once

#include <string>
#include <vector>

namespace ambrel {

// The index of the chosen mode, or -1 when no name starts with a usable
// number.
int ChooseCameraMode(const std::vector<std::u16string>& modeNames, bool highSpeed);

}  // namespace ambrel
