/*
 * Picks a readout mode in one pass over the names, keeping the best speed so far.
 */
#include "camera/CameraModes.h"

#include "protocol/KeywordReader.h"
#include "protocol/NumberText.h"

namespace ambrel {

int ChooseCameraMode(const std::vector<std::u16string>& modeNames, bool highSpeed) {
  double best = highSpeed ? 0.0 : 1000.0;
  int choice = -1;
  for (size_t p = 0; p < modeNames.size(); ++p) {
    double speed = 0.0;
    if (!TextToFloat(ExtractField(modeNames[p], 1, u' '), speed)) continue;
    // Speeds 1, 8, 8 give index 1 for high speed, 0 for low.
    if (highSpeed ? speed > best : speed < best) {
      best = speed;
      choice = static_cast<int>(p);
    }
  }
  return choice;
}

}  // namespace ambrel
