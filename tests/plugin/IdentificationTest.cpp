// "GetDriverCCD_DLLinfos": loading the vendor library, listing the camera,
// the setup key and its setup parameter, line for line.
#include "support/PluginFixture.h"

#include "platform/TextConversion.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ambrel::test {
namespace {

// Releases one load of the stand-in's file and tells whether it is still
// loaded after that, then takes the load back: the module stays where it is
// and every function resolved in it stays valid.
bool LoadedBesidesOneLoad(const std::string& variant) {
#ifdef _WIN32
  (void)variant;
  HMODULE module = GetModuleHandleW(L"libfli.dll");
  if (!module) return false;
  FreeLibrary(module);
  const bool loaded = GetModuleHandleW(L"libfli.dll") != nullptr;
  const std::string path = SimLibrary::Path(variant);
  LoadLibraryW(std::wstring(path.begin(), path.end()).c_str());
  return loaded;
#else
  const std::string path = SimLibrary::Path(variant);
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  dlclose(handle);
  dlclose(handle);
  void* again = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (again) dlclose(again);
  // The first look's load is the one taken back.
  dlopen(path.c_str(), RTLD_NOW);
  return again != nullptr;
#endif
}

const std::u16string kSetupFalse = u"ParamSetup1=#High speed readout (if available)#BOOL#FALSE#";
const std::u16string kSetupTrue = u"ParamSetup1=#High speed readout (if available)#BOOL#TRUE#";

class Identification : public PluginTest {};

TEST_F(Identification, CameraFoundAnswersSevenLines) {
  const Answer answer = Ok(u"GetDriverCCD_DLLinfos", {u"Ignored=1"});
  EXPECT_EQ(answer.Read(), Lines({u"SUCCES", u"VersionDLL=1.10 FLI Library",
                                  u"SignatureDLL=0x414D4252", u"Camera_ID= 45",
                                  u"NbreParamSetup=1", kSetupFalse.c_str(),
                                  u"SystemName= flipro0"}));
  EXPECT_EQ(Sim().LastCallArgs("FLIList"), std::vector<double>{0x102});
  EXPECT_EQ(Sim().LastCallArgs("FLIGetLibVersion"), std::vector<double>{250});
  EXPECT_EQ(Sim().Sim().OutstandingLists(), 0);
  // The setup key exists afterwards.
  EXPECT_TRUE(SetupKey());
}

TEST_F(Identification, OnlyTheFirstListedCameraIsNamedAndEntriesWithoutSemicolonAreWhole) {
  const char* devices[] = {"usbcam7", "second;Other camera"};
  Sim().Sim().SetDevices(devices, 2);
  EXPECT_EQ(Ok(u"GetDriverCCD_DLLinfos").Line(7), u"SystemName= usbcam7");
}

TEST_F(Identification, DeviceNamesAreCutAt249Characters) {
  const std::string longName(300, 'n');
  const char* devices[] = {longName.c_str()};
  Sim().Sim().SetDevices(devices, 1);
  EXPECT_EQ(Ok(u"GetDriverCCD_DLLinfos").Line(7), u"SystemName= " + std::u16string(249, u'n'));
}

TEST_F(Identification, NoCameraAnswersFiveLinesAndKeepsTheEarlierName) {
  ASSERT_EQ(Ok(u"GetDriverCCD_DLLinfos").Line(7), u"SystemName= flipro0");
  Sim().Sim().SetDevices(nullptr, 0);
  const std::vector<std::u16string> noCamera =
      Lines({u"SUCCES", u"Warning : No FLI system attached!", u"SystemName= FLI camera",
             u"NbreParamSetup=1", kSetupFalse.c_str()});
  EXPECT_EQ(Ok(u"GetDriverCCD_DLLinfos").Read(), noCamera);
  Sim().Sim().SetNullDeviceList(1);
  EXPECT_EQ(Ok(u"GetDriverCCD_DLLinfos").Read(), noCamera);
  EXPECT_EQ(Sim().Sim().OutstandingLists(), 0);
  // The name listed before is still the one opened.
  Sim().Sim().SetNullDeviceList(0);
  const char* devices[] = {"flipro0"};
  Sim().Sim().SetDevices(devices, 1);
  EXPECT_EQ(Ok(u"OPEN_Driver", {u"ParamSetup1=FALSE"}).Line(1), u"SUCCES");
}

TEST_F(Identification, SetupParameterFollowsTheStoredChoiceCaseSensitively) {
  const std::pair<const char16_t*, std::u16string> cases[] = {
      {u"Yes", kSetupTrue}, {u"yes", kSetupFalse}, {u"No", kSetupFalse}, {u"", kSetupFalse}};
  for (const auto& [stored, line] : cases) {
    SetupKey()->WriteText(u"Param1", stored);
    EXPECT_EQ(Ok(u"GetDriverCCD_DLLinfos").Line(6), line) << Utf8(stored);
  }
}

// A setup key that fails the listing raises one message, whatever failed,
// and leaves the default answer in the answer record. A key that opened
// stays kept: "OPEN_Driver" uses it and stores the choice as text again.
TEST_F(Identification, ASetupKeyThatFailsIsRaisedAsTheRegistryFailure) {
  struct Case {
    const char* label;
    std::function<void()> spoil;
    bool keyKept;  // the opened key serves the "OPEN_Driver" that follows
  };
  const Case cases[] = {
      {"Param1 holds a number", [this] { SetupKey()->WriteInteger(u"Param1", 1); }, true},
#ifndef _WIN32
      // Natively a key is a folder of the settings store: a file in the place
      // of its parent keeps it from being opened or created.
      {"the key can be neither opened nor created",
       [] {
         const char* store = std::getenv("XDG_CONFIG_HOME");
         ASSERT_TRUE(store);
         const std::filesystem::path parent =
             std::filesystem::path(store) / "ambrel-registry" / "software" / "fli_cam";
         std::filesystem::remove_all(parent);
         std::filesystem::create_directories(parent.parent_path());
         std::ofstream(parent) << "not a key\n";
       },
       false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    UseVariant("full");
    c.spoil();
    const Answer answer = Host().Run(u"GetDriverCCD_DLLinfos");
    EXPECT_TRUE(answer.raised);
    EXPECT_EQ(Utf8(answer.RaisedMessage()), "Unable to read/create registry FLI parameters !");
    EXPECT_EQ(answer.Read(), Lines({u"FAILED", u"FAILED Command not implemented", u"0"}));
    // The library step and the device list ran before the key.
    EXPECT_EQ(Sim().Sim().OutstandingLists(), 0);
    EXPECT_EQ(Sim().LastCallArgs("FLIList"), std::vector<double>{0x102});
    const Answer open = Ok(u"OPEN_Driver", {u"ParamSetup1=TRUE"});
    if (c.keyKept) {
      EXPECT_EQ(open.Line(1), u"SUCCES");
      // The choice is text again: the next listing reads it.
      EXPECT_EQ(Ok(u"GetDriverCCD_DLLinfos").Line(6), kSetupTrue);
    } else {
      EXPECT_EQ(open.Read(), Lines({u"FAILED",
                                    u"FAILED Call to FLIOpen has failed (no FLI camera listed, "
                                    u"GetDriverCCD_DLLinfos first) !",
                                    u"0"}));
    }
    Ok(u"CLOSE_Driver");
  }
}

TEST_F(Identification, AMissingLibraryAnswers125) {
  UseNoLibrary();
  const Answer answer = Ok(u"GetDriverCCD_DLLinfos");
  EXPECT_EQ(answer.Read(), LibraryNotFoundAnswer(LibraryAbsentReason()));
}

// A file of the library's name that the loader refuses is answered like an
// absent library, with the loader's reason for that file after the text;
// nothing stays loaded and a later listing with the real library succeeds.
TEST_F(Identification, AnUnloadableLibraryAnswers125WithTheSystemsReason) {
  struct Case {
    const char* label;
    std::string bytes;
    // Under Win32 the load's error code, whose system message is the
    // reason; natively dlerror()'s text after the file's path and ": ".
#ifdef _WIN32
    unsigned long error;
#else
    std::u16string reason;
#endif
  };
  const Case cases[] = {
#ifdef _WIN32
      {"text", std::string(128, '#'), ERROR_BAD_EXE_FORMAT},
      {"empty", "", ERROR_BAD_EXE_FORMAT},
      {"DOS header only", std::string("MZ\x90\0\3\0\0\0", 8), ERROR_BAD_EXE_FORMAT},
#else
      {"text", std::string(128, '#'), u"invalid ELF header"},
      {"empty", "", u"file too short"},
      {"ELF header only", std::string("\x7f" "ELF\2\1\1\0", 8), u"file too short"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = UseUnloadableLibrary(c.bytes);
#ifdef _WIN32
    (void)file;
    const std::u16string reason = LoadFailureMessage(c.error);
#else
    const std::u16string reason = FromUtf8(file) + u": " + c.reason;
#endif
    EXPECT_EQ(Ok(u"GetDriverCCD_DLLinfos").Read(), LibraryNotFoundAnswer(reason));
    EXPECT_EQ(Ok(u"OPEN_Driver", {u"ParamSetup1=FALSE"}).Line(1), u"FAILED");
  }
  UseVariant("full");
  EXPECT_EQ(Ok(u"GetDriverCCD_DLLinfos").Line(1), u"SUCCES");
}

// Each vendor call of the listing failing, or missing from the library, has
// its row in the fault-injection table.

// A variant of its own, which no other test lists twice: natively nothing
// releases the loads a test leaves behind.
TEST_F(Identification, EachListingAddsALoadAndOneCloseReleasesOne) {
  const std::string variant = "no_FLIControlShutter";
  UseVariant(variant);
  // Only the test's own load.
  ASSERT_FALSE(LoadedBesidesOneLoad(variant));
  Ok(u"GetDriverCCD_DLLinfos");
  Ok(u"GetDriverCCD_DLLinfos");
  EXPECT_EQ(Ok(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));
  // The plug-in holds no library any more: opening refuses.
  EXPECT_EQ(Ok(u"OPEN_Driver", {u"ParamSetup1=FALSE"}).Line(1), u"FAILED");
  // But the first listing's load is still there beside the test's own.
  EXPECT_TRUE(LoadedBesidesOneLoad(variant));
}

}  // namespace
}  // namespace ambrel::test
