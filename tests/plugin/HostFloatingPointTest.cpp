// A host with Delphi's floating-point settings (invalid operation, division
// by zero and overflow unmasked): every export computes with every exception
// masked and gives the host its own settings back, on a normal return and
// when a failure is raised.
#include "support/HostFloatingPoint.h"
#include "support/HostMessages.h"
#include "support/PluginFixture.h"

#include <chrono>
#include <limits>
#include <thread>

namespace ambrel::test {
namespace {

class DelphiHost : public PluginTest {};

TEST_F(DelphiHost, PixelSizesThatTrapUnderTheHostsSettingsAreAnswered) {
  struct Case {
    const char* label;
    double size;
    const char16_t* line2;
  };
  const Case cases[] = {
      {"ordinary", 9e-6, u"InfoCCD_NAME = Ambrel Sim CCD 3072"},
      // Nanometres of 1e300 m overflow; NaN compares unordered.
      {"overflowing", 1e300, u"FAILED Call to FLIGetPixelSize has failed !"},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), u"FAILED Call to FLIGetPixelSize has failed !"},
      {"infinite", std::numeric_limits<double>::infinity(), u"FAILED Call to FLIGetPixelSize has failed !"},
  };
  OpenCamera();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Sim().Sim().SetPixelSize(c.size, c.size);
    Answer answer;
    FloatingPointSettings after;
    FloatingPointSettings delphi;
    {
      const DelphiFloatingPoint host;
      delphi = host.Settings();
      answer = Host().Run(u"GetCCD_infos", {u"CCD#=1"});
      after = CurrentFloatingPointSettings();
    }
    EXPECT_FALSE(answer.raised) << Utf8(answer.RaisedMessage());
    EXPECT_EQ(answer.Line(2), c.line2);
    EXPECT_EQ(after, delphi) << after.Text() << " instead of " << delphi.Text();
  }
}

TEST_F(DelphiHost, EveryExportGivesTheHostsSettingsBack) {
  const DelphiFloatingPoint host;
  const FloatingPointSettings delphi = host.Settings();
  const auto unchanged = [&](const char* step) {
    const FloatingPointSettings now = CurrentFloatingPointSettings();
    EXPECT_EQ(now, delphi) << step << ": " << now.Text();
  };
  Host().ReturnDLLinfos();
  unchanged("ReturnDLLinfos");
  Host().ActivateLang(0x0409);
  unchanged("ActivateLang_DLL");
  // A raised failure reaches the host under its own settings too.
  const Answer failed = Host().Run(u"GetCCD_infos");
  EXPECT_TRUE(failed.raised);
  unchanged("a raised failure");
  // A whole exposure: time stamps and the temperature are reals.
  OpenCamera();
  unchanged("OPEN_Driver");
  Ok(u"GetCCD_infos", {u"CCD#=1"});
  Ok(u"InitExposure", ExposureRequest({u"Exposure=100", u"X2=100", u"Y2=100"}));
  unchanged("InitExposure");
  ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
  EXPECT_EQ(Ok(u"GetCCD_tempe", {u"CCD#=1"}).Line(1), u"SUCCES");
  Ok(u"SetCCD_tempe", {u"CCD#=1", u"Temperature=-20.5"});
  unchanged("the temperature commands");
  Ok(u"CLOSE_Driver");
  unchanged("CLOSE_Driver");
}

// A handler of the host that the plug-in dispatches while a command waits
// runs under the host's own settings (its 1/0 raises as the host expects),
// and one that changes them leaves the plug-in's wait and the host's
// settings after the call as they were.
TEST_F(DelphiHost, HandlersDispatchedDuringAWaitRunUnderTheHostsSettings) {
  OpenCamera();
  Ok(u"GetCCD_infos", {u"CCD#=1"});
  Sim().Sim().SetDelay("FLIGetExposureStatus", 700);
  HostMessages messages;
  const DelphiFloatingPoint host;
  const FloatingPointSettings delphi = host.Settings();
  Ok(u"InitExposure", ExposureRequest({u"Exposure=60000", u"X2=64", u"Y2=64"}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Sim().Sim().CallsInProgress("FLIGetExposureStatus") == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_GT(Sim().Sim().CallsInProgress("FLIGetExposureStatus"), 0);

  FloatingPointSettings inHandler;
  Answer nested;
  FloatingPointSettings afterNested;
  messages.Post([&] {
    inHandler = CurrentFloatingPointSettings();
    // A nested call from the handler gives the handler's settings back too.
    nested = Host().Run(u"CCDStatus", {u"CCD#=1"});
    afterNested = CurrentFloatingPointSettings();
    MaskEverythingAndRoundUp();
  });
  const Answer abort = Host().Run(u"AbortExposure", {u"CCD#=1"});
  const FloatingPointSettings afterCall = CurrentFloatingPointSettings();

  ASSERT_EQ(messages.Dispatched(), 1);
  EXPECT_EQ(inHandler, delphi) << inHandler.Text() << " instead of " << delphi.Text();
  EXPECT_EQ(nested.Line(2), u"EXPOSURE_PENDING");
  EXPECT_EQ(afterNested, delphi) << afterNested.Text();
  EXPECT_EQ(abort.Line(1), u"SUCCES");
  EXPECT_EQ(afterCall, delphi) << afterCall.Text() << " instead of " << delphi.Text();
  Sim().Sim().SetDelay("FLIGetExposureStatus", 0);
  Ok(u"CLOSE_Driver");
}

}  // namespace
}  // namespace ambrel::test
