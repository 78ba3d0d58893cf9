// The host's floating-point settings for a round of the host's own code
// inside a call, and the plug-in's again after it, whatever the round set.
#include "platform/FloatingPoint.h"
#include "support/HostFloatingPoint.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <cfenv>
#endif

namespace ambrel {
namespace {

using test::CurrentFloatingPointSettings;
using test::FloatingPointSettings;

// What the host's code in a round may do: mask every exception and round
// upwards.
void MaskAndRoundUp() {
#ifdef _WIN32
  const uint16_t control = 0x0B7F;
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(control) : "memory");
#else
  fedisableexcept(FE_ALL_EXCEPT);
  fesetround(FE_UPWARD);
#endif
}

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
      MaskAndRoundUp();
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
