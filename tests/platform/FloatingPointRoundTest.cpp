// The host's floating-point settings for a round of the host's own code
// inside a call, and the plug-in's again after it, whatever the round set.
#include "platform/FloatingPoint.h"
#include "support/HostFloatingPoint.h"

#include <gtest/gtest.h>

namespace ambrel {
namespace {

using test::CurrentFloatingPointSettings;
using test::FloatingPointSettings;

TEST(HostFloatingPointRound, TheHostsSettingsHoldForTheRoundAndThePluginsAfterIt) {
  const test::DelphiFloatingPoint host;
  const FloatingPointSettings delphi = host.Settings();
  FloatingPointSettings plugin;
  FloatingPointSettings inRound;
  FloatingPointSettings afterRound;
  {
    const platform::FloatingPointScope call;
    plugin = CurrentFloatingPointSettings();
    {
      const platform::HostFloatingPointRound round;
      inRound = CurrentFloatingPointSettings();
      test::MaskEverythingAndRoundUp();
    }
    afterRound = CurrentFloatingPointSettings();
  }
  ASSERT_FALSE(plugin == delphi) << plugin.Text();
  EXPECT_EQ(inRound, delphi) << inRound.Text();
  EXPECT_EQ(afterRound, plugin) << afterRound.Text();
  EXPECT_EQ(CurrentFloatingPointSettings(), delphi);
}

TEST(HostFloatingPointRound, OutsideEveryCallARoundChangesNothing) {
  const test::DelphiFloatingPoint host;
  {
    const platform::HostFloatingPointRound round;
    EXPECT_EQ(CurrentFloatingPointSettings(), host.Settings());
  }
  EXPECT_EQ(CurrentFloatingPointSettings(), host.Settings());
}

}  // namespace
}  // namespace ambrel
