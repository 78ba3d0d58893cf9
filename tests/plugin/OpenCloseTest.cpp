// "OPEN_Driver" and "CLOSE_Driver": the readout-mode choice, every value of
// the setup key, the failures answered and raised.
#include "support/PluginFixture.h"

namespace ambrel::test {
namespace {

class OpenClose : public PluginTest {
protected:
  // The array and its length come from the same vector, so an empty list passes a count of 0. A
  // failed assertion here only leaves this helper; the calling test runs on.
  void SetModes(std::vector<const char*> names) {
    ASSERT_EQ(Sim().Sim().SetCameraModes(names.data(), static_cast<int32_t>(names.size())), 0);
  }
  std::u16string Text(const char16_t* name) { return SetupKey()->ReadText(name).value_or(u"<none>"); }
  // The fallback is -999 because -1 is a real stored value: it records that no mode was set.
  int32_t Integer(const char16_t* name) { return SetupKey()->ReadInteger(name).value_or(-999); }
};

// The two revisions differ, so an answer that swapped them would fail.
TEST_F(OpenClose, OpensTheListedCameraAndAnswersItsRevisions) {
  Sim().Sim().SetRevisions(7, 513);
  Ok(u"GetDriverCCD_DLLinfos");
  const Answer answer = Ok(u"OPEN_Driver", {u"ParamSetup1=FALSE"});
  EXPECT_EQ(answer.Read(), Lines({u"SUCCES", u"CCDDrivenAmount = 1", u"SystemName = FLICCD_USB",
                                  u"Hardware revision = 7", u"Firmware revision = 513"}));
  EXPECT_EQ(Sim().Sim().OpenDeviceCount(), 1);
  EXPECT_NE(Sim().CallLog().find("FLIOpen(\"flipro0\",258)"), std::string::npos)
      << Sim().CallLog();
}

struct ModeCase {
  std::vector<const char*> modes;
  const char16_t* setup;
  int32_t index;  // -1: no mode set
};

// The chosen index follows the speeds in the mode names. With "1.0 MHz" and "8.0 MHz", TRUE picks
// 1 and FALSE picks 0; two equal speeds give 0, and names without a speed give -1, which is still
// written to the key.
TEST_F(OpenClose, ChoosesAndRecordsTheReadoutMode) {
  const ModeCase cases[] = {
      {{"1.0 MHz", "8.0 MHz"}, u"ParamSetup1=TRUE", 1},
      {{"1.0 MHz", "8.0 MHz"}, u"ParamSetup1=FALSE", 0},
      {{"1.0 MHz", "8.0 MHz"}, u"ParamSetup1=true", 0},
      {{"8 MHz", "8 MHz"}, u"ParamSetup1=TRUE", 0},
      {{"fast", "slow"}, u"ParamSetup1=TRUE", -1},
      {{}, u"ParamSetup1=TRUE", -1},
  };
  // The cases without a mode expect no FLISetCameraMode call at all, although earlier cases made
  // some, so each pass relies on UseVariant for fresh counts.
  for (const ModeCase& c : cases) {
    UseVariant("full");
    SetModes(c.modes);
    Ok(u"GetDriverCCD_DLLinfos");
    EXPECT_EQ(Ok(u"OPEN_Driver", {c.setup}).Line(1), u"SUCCES");
    // The match is exact: lower-case "true" counts as a request for low speed, hence "No" and
    // index 0.
    const bool high = std::u16string(c.setup) == u"ParamSetup1=TRUE";
    EXPECT_EQ(Text(u"Param1"), high ? u"Yes" : u"No");
    EXPECT_EQ(Text(u"param1_"), u"Enable High speed mode");
    EXPECT_EQ(Text(u"HighSpeedMode_requested"), high ? u"Yes" : u"No");
    EXPECT_EQ(Integer(u"SpeedMode_Index"), c.index);
    // The value name is built from a single digit, so this works for up to ten modes; n = 1 gives
    // "Mode_1".
    for (size_t n = 0; n < c.modes.size(); ++n)
      EXPECT_EQ(Utf8(Text((u"Mode_" + std::u16string(1, char16_t(u'0' + n))).c_str())), c.modes[n]);
    EXPECT_EQ(Text(u"Mode_9"), u"<none>");
    if (c.index >= 0)
      EXPECT_EQ(Sim().LastCallArgs("FLISetCameraMode").back(), c.index);
    else
      EXPECT_EQ(Sim().Sim().CallCount("FLISetCameraMode"), 0);
  }
}

// Here the index is absent (-999), unlike the -1 stored when modes can be listed but none fits.
TEST_F(OpenClose, WithoutCameraModeFunctionsNothingIsChosen) {
  UseVariant("no_camera_modes");
  Ok(u"GetDriverCCD_DLLinfos");
  EXPECT_EQ(Ok(u"OPEN_Driver", {u"ParamSetup1=TRUE"}).Line(1), u"SUCCES");
  EXPECT_EQ(Text(u"HighSpeedMode_requested"), u"-Not supported in DLL-");
  EXPECT_EQ(Text(u"Mode_0"), u"<none>");
  EXPECT_EQ(Integer(u"SpeedMode_Index"), -999);
}

// The number ending each message is the index that was tried. The mode names are recorded before
// the mode is set and the index only after it succeeds, so "Mode_1" is there while
// "SpeedMode_Index" is not.
TEST_F(OpenClose, AFailedReadoutModeIsRaisedAndLeavesTheCameraOpen) {
  const std::pair<const char16_t*, const char*> cases[] = {
      {u"ParamSetup1=TRUE", "FLI camera -> Highspeed readout mode enable has failed : 1"},
      {u"ParamSetup1=FALSE", "FLI camera -> Low speed readout mode enable has failed : 0"}};
  for (const auto& [setup, message] : cases) {
    UseVariant("full");
    SetModes({"1.0 MHz", "8.0 MHz"});
    Sim().Sim().FailFunction("FLISetCameraMode", -5, 0, -1);
    Ok(u"GetDriverCCD_DLLinfos");
    const Answer answer = Host().Run(u"OPEN_Driver", {setup});
    EXPECT_TRUE(answer.raised);
    EXPECT_EQ(Utf8(answer.RaisedMessage()), message);
    EXPECT_EQ(answer.lineCount, 3);
    EXPECT_EQ(answer.Line(1), u"FAILED");
    EXPECT_EQ(Sim().Sim().OpenDeviceCount(), 1);
    EXPECT_EQ(Text(u"Mode_1"), u"8.0 MHz");
    EXPECT_EQ(Integer(u"SpeedMode_Index"), -999);
    // "CLOSE_Driver" closes it.
    EXPECT_EQ(Ok(u"CLOSE_Driver").Line(1), u"SUCCES");
    EXPECT_EQ(Sim().Sim().OpenDeviceCount(), 0);
  }
}

// This pins the order of writes around FLIOpen: "Param1" goes before the call,
// "HighSpeedMode_requested" only after it succeeds.
TEST_F(OpenClose, AFailedOpenIsAnsweredAfterParam1IsStored) {
  Ok(u"GetDriverCCD_DLLinfos");
  Sim().Sim().FailFunction("FLIOpen", -19, 0, 1);
  EXPECT_EQ(Ok(u"OPEN_Driver", {u"ParamSetup1=TRUE"}).Read(),
            Lines({u"FAILED", u"FAILED Call to FLIOpen has failed (Camera is not likely connected) !",
                   u"0"}));
  EXPECT_EQ(Text(u"Param1"), u"Yes");
  EXPECT_EQ(Text(u"HighSpeedMode_requested"), u"<none>");
}

TEST_F(OpenClose, AMissingParameterIsRaisedBeforeAnythingIsTouched) {
  Ok(u"GetDriverCCD_DLLinfos");
  const Answer answer = Host().Run(u"OPEN_Driver");
  EXPECT_TRUE(answer.raised);
  EXPECT_EQ(Utf8(answer.RaisedMessage()), "DLL Error : Keyword \"ParamSetup1\" not found");
  EXPECT_EQ(Text(u"Param1"), u"<none>");
  EXPECT_EQ(Sim().Sim().CallCount("FLIOpen"), 0);
}

TEST_F(OpenClose, OpeningWithoutAListingUsesNothing) {
  const Answer before = Ok(u"OPEN_Driver", {u"ParamSetup1=TRUE"});
  EXPECT_EQ(before.lineCount, 3);
  EXPECT_EQ(before.Line(1), u"FAILED");
  EXPECT_EQ(before.Line(3), u"0");
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(before.Line(2).rfind(u"FAILED Call to FLIOpen has failed", 0), 0u);
  EXPECT_EQ(Text(u"Param1"), u"<none>");
  // Nor after a close.
  OpenCamera();
  Ok(u"CLOSE_Driver");
  EXPECT_EQ(Ok(u"OPEN_Driver", {u"ParamSetup1=TRUE"}).Line(1), u"FAILED");
  // The single call is the one made by OpenCamera; neither refused open reached the camera
  // library.
  EXPECT_EQ(Sim().Sim().CallCount("FLIOpen"), 1);
}

TEST_F(OpenClose, MissingOpenFunctionsAreNeverCalled) {
  UseVariant("no_FLIOpen");
  Ok(u"GetDriverCCD_DLLinfos");
  EXPECT_EQ(Ok(u"OPEN_Driver", {u"ParamSetup1=FALSE"}).Read(),
            Lines({u"FAILED", u"FAILED FLIOpen proc not implemented in DLL!", u"0"}));
  // Missing revision functions read 0.
  for (const char* variant : {"no_FLIGetHWRevision", "no_FLIGetFWRevision"}) {
    UseVariant(variant);
    // Set after the variant is chosen, with two different values, so the revision that is still
    // available proves it was read from its own function.
    Sim().Sim().SetRevisions(5, 6);
    Ok(u"GetDriverCCD_DLLinfos");
    const Answer answer = Ok(u"OPEN_Driver", {u"ParamSetup1=FALSE"});
    EXPECT_EQ(answer.Line(4), std::string(variant) == "no_FLIGetHWRevision"
                                  ? u"Hardware revision = 0"
                                  : u"Hardware revision = 5");
    EXPECT_EQ(answer.Line(5), std::string(variant) == "no_FLIGetFWRevision"
                                  ? u"Firmware revision = 0"
                                  : u"Firmware revision = 6");
  }
}

TEST_F(OpenClose, CloseReleasesTheDeviceTheKeyAndTheLibrary) {
  OpenCamera();
  EXPECT_EQ(Ok(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));
  EXPECT_EQ(Sim().Sim().OpenDeviceCount(), 0);
  // A second close has nothing left to close and calls nothing.
  const int32_t closes = Sim().Sim().CallCount("FLIClose");
  EXPECT_EQ(Ok(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));
  EXPECT_EQ(Sim().Sim().CallCount("FLIClose"), closes);
  EXPECT_EQ(Sim().Sim().BadHandleCallCount(), 0) << Sim().BadHandleCallLog();
}

TEST_F(OpenClose, AFailedCloseKeepsTheLibraryButDropsTheKey) {
  OpenCamera();
  // The failure must cover only the first FLIClose, because the last close of this test has to
  // succeed.
  Sim().Sim().FailFunction("FLIClose", -5, 0, 1);
  EXPECT_EQ(Ok(u"CLOSE_Driver").Read(),
            Lines({u"FAILED", u"FAILED call to FLICLOSE has failed !", u"0"}));
  // Without its setup key the plug-in needs a new listing before it opens.
  EXPECT_EQ(Ok(u"OPEN_Driver", {u"ParamSetup1=FALSE"}).Line(1), u"FAILED");
  // The library is still loaded: the next close closes the camera.
  EXPECT_EQ(Ok(u"CLOSE_Driver").Line(1), u"SUCCES");
  EXPECT_EQ(Sim().Sim().OpenDeviceCount(), 0);
}

TEST_F(OpenClose, ACloseWithoutTheCloseFunctionIsAnswered) {
  UseVariant("no_FLIClose");
  OpenCamera();
  EXPECT_EQ(Ok(u"CLOSE_Driver").Read(),
            Lines({u"FAILED", u"FAILED FLIClose proc not implemented in DLL!", u"0"}));
}

}  // namespace
}  // namespace ambrel::test
