// The readout-mode choice from the camera's mode names.
#include "camera/CameraModes.h"

#include <gtest/gtest.h>

namespace ambrel {
namespace {

struct ModeChoice {
  std::vector<std::u16string> names;
  int high;
  int low;
};

TEST(ChooseCameraMode, TakesTheLargestOrSmallestLeadingNumber) {
  const ModeChoice cases[] = {
      {{u"1.0 MHz", u"8.0 MHz"}, 1, 0},
      {{u"8.0 MHz", u"1.0 MHz"}, 0, 1},
      {{u"8 MHz", u"8 MHz"}, 0, 0},                 // ties keep the earlier mode
      {{u"fast", u"slow"}, -1, -1},                 // no leading number
      {{}, -1, -1},                                 // no modes
      {{u"2,5 MHz", u"1.0 MHz"}, 1, 1},             // a comma is no separator
      {{u"0 Hz", u"-3 Hz"}, -1, 1},                 // 0 or less is never high speed
      {{u"1000 kHz", u"2000 kHz"}, 1, -1},          // 1000 or more is never low speed
      {{u"500 kHz", u"2.0 MHz", u"8.0 MHz"}, 0, 1}, // the number alone counts, not its unit
      {{u"  3.5   MHz", u"3.5MHz"}, 0, 0},          // blanks trimmed; "3.5MHz" is no number
  };
  for (const ModeChoice& c : cases) {
    EXPECT_EQ(ChooseCameraMode(c.names, true), c.high);
    EXPECT_EQ(ChooseCameraMode(c.names, false), c.low);
  }
}

}  // namespace
}  // namespace ambrel
