// "OPEN_Driver" and "CLOSE_Driver": the readout-mode choice, every value of
// the setup key, the failures answered and raised.
#include "support/PluginFixture.h"

#include "platform/TextConversion.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#endif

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

// Mode names come in the system's 8-bit code page (Windows-1252 on the
// systems the host runs on, and natively): the bytes 0x80 to 0x9F, where it
// differs from Latin-1, reach the setup key as their characters, and the
// five bytes it leaves undefined keep their own value.
TEST_F(OpenClose, ModeNamesAreConvertedFromTheSystemCodePage) {
  struct Case {
    const char* label;
    const char* name;
    std::u16string stored;
  };
  const Case cases[] = {
      {"0x80-0x87", "1.0 MHz \x80\x81\x82\x83\x84\x85\x86\x87",
       u"1.0 MHz \u20AC\u0081\u201A\u0192\u201E\u2026\u2020\u2021"},
      {"0x88-0x8F", "2.0 MHz \x88\x89\x8A\x8B\x8C\x8D\x8E\x8F",
       u"2.0 MHz \u02C6\u2030\u0160\u2039\u0152\u008D\u017D\u008F"},
      {"0x90-0x97", "3.0 MHz \x90\x91\x92\x93\x94\x95\x96\x97",
       u"3.0 MHz \u0090\u2018\u2019\u201C\u201D\u2022\u2013\u2014"},
      {"0x98-0x9F", "4.0 MHz \x98\x99\x9A\x9B\x9C\x9D\x9E\x9F",
       u"4.0 MHz \u02DC\u2122\u0161\u203A\u0153\u009D\u017E\u0178"},
      {"Latin-1 above 0x9F", "5.0 MHz \xA0\xB5\xC9\xFF", u"5.0 MHz \u00A0\u00B5\u00C9\u00FF"},
  };
  std::vector<const char*> names;
  for (const Case& c : cases) names.push_back(c.name);
  SetModes(names);
  Ok(u"GetDriverCCD_DLLinfos");
  EXPECT_EQ(Ok(u"OPEN_Driver", {u"ParamSetup1=TRUE"}).Line(1), u"SUCCES");
  for (size_t n = 0; n < std::size(cases); ++n) {
    SCOPED_TRACE(cases[n].label);
    EXPECT_EQ(Text((u"Mode_" + std::u16string(1, char16_t(u'0' + n))).c_str()), cases[n].stored);
  }
  // The names' leading numbers still choose the mode.
  EXPECT_EQ(Integer(u"SpeedMode_Index"), 4);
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

#ifndef _WIN32
// Natively the setup key is a folder that every process of the user shares
// (two servers of the host kit, say). Each write goes through a temporary
// file of its own writer: another process writing the same key all along
// never makes "OPEN_Driver" fail, and no temporary file is left behind.
TEST_F(OpenClose, AnotherProcessWritingTheSetupKeyNeverFailsTheOpening) {
  SetupKey()->WriteText(u"Other", u"0");
  const pid_t writer = fork();
  ASSERT_NE(writer, -1);
  if (writer == 0) {
    // The other process: writes the key without a pause until it is ended.
    const std::unique_ptr<platform::SettingsKey> key = SetupKey();
    for (int32_t n = 0;; ++n) {
      try {
        key->WriteInteger(u"Other", n);
      } catch (...) {
        _exit(3);
      }
    }
  }
  int failed = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const Answer listing = Host().Run(u"GetDriverCCD_DLLinfos");
    const Answer open = Host().Run(u"OPEN_Driver", {u"ParamSetup1=TRUE"});
    if (listing.raised || open.raised) {
      ++failed;
      ADD_FAILURE() << Utf8(listing.raised ? listing.RaisedMessage() : open.RaisedMessage());
    }
    Ok(u"CLOSE_Driver");
  }
  kill(writer, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(writer, &status, 0), writer);
  // The writer was ended by the signal, not by a failed write of its own.
  EXPECT_TRUE(WIFSIGNALED(status)) << "writer exit status " << WEXITSTATUS(status);
  EXPECT_EQ(failed, 0);
  const char* store = std::getenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(store);
  const std::filesystem::path folder =
      std::filesystem::path(store) / "ambrel-registry" / "software" / "fli_cam" / "setup";
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (!entry.is_directory()) files.push_back(entry.path().filename().string());
  // The killed writer may have left one temporary of its own; ours are gone.
  const std::string ours = "values." + std::to_string(getpid()) + ".";
  for (const std::string& name : files) EXPECT_NE(name.rfind(ours, 0), 0u) << name;
  EXPECT_EQ(std::count(files.begin(), files.end(), "values"), 1);
}
#endif

}  // namespace
}  // namespace ambrel::test
