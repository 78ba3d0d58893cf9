// A host that catches the raised failure by unwinding the plug-in's frames
// instead of letting the call return: nothing the plug-in owns may be left
// on those frames, and the next call must find the plug-in ready.
#include "support/TestHost.h"
#include "support/UnwindingHost.h"

#include <gtest/gtest.h>

#include <iostream>

namespace ambrel::test {
namespace {

TEST(UnwindingHost, FailuresCaughtByUnwindingLeaveMemoryFlat) {
  UnwindingHost host;
  const std::vector<std::u16string> failing = {u"GetCCD_infos"};  // no "CCD#"
  std::u16string message;
  ASSERT_TRUE(host.Run(failing, &message));
  EXPECT_EQ(Utf8(message), "DLL Error : Keyword \"CCD#\" not found");
  // Nothing stays locked behind the unwound call.
  EXPECT_FALSE(host.Run({u"CCDStatus", u"CCD#=1"}));

  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(host.Run(failing));
  const size_t before = UnwindingHost::PrivateBytes();
  constexpr int kFailures = 100000;
  for (int i = 0; i < kFailures; ++i) ASSERT_TRUE(host.Run(failing));
  const size_t after = UnwindingHost::PrivateBytes();
  // A message left on an unwound frame would cost some 500 bytes each,
  // about 50 MB here.
  const double perFailure = after > before ? static_cast<double>(after - before) / kFailures : 0.0;
  EXPECT_LT(perFailure, 10.0) << before << " bytes before, " << after << " after";
  RecordProperty("bytes_per_failure", std::to_string(perFailure));
  std::cout << "private bytes " << before << " -> " << after << " after " << kFailures
            << " failures caught by unwinding\n";
  EXPECT_FALSE(host.Run({u"CCDStatus", u"CCD#=1"}));
}

}  // namespace
}  // namespace ambrel::test
