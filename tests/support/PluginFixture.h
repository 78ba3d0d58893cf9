// The fixture of the plug-in tests: a freshly loaded plug-in (TestHost), the
// camera stand-in it will load (SimLibrary, one variant, reset to its
// defaults) and an empty setup key. Natively the setup key lives in a temp
// folder of its own. On the way out every load of libfli is released, so the
// next test can pick another variant.
#pragma once

#include "support/SimLibrary.h"
#include "support/TestHost.h"

#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace ambrel::test {

extern const char16_t* const kSetupKeyPath;

class PluginTest : public ::testing::Test {
protected:
  void SetUp() override { UseVariant("full"); }
  void TearDown() override;

  // Loads the variant for the plug-in (and resets it), and a fresh plug-in.
  void UseVariant(const std::string& variant);
  // No libfli at all where the plug-in looks.
  void UseNoLibrary();
  // A file named as the vendor library (libfli.dll, natively libfli.so)
  // holding `bytes`, which the loader refuses, in a folder of its own where
  // the plug-in looks first. Returns the file's path.
  std::string UseUnloadableLibrary(const std::string& bytes);

  TestHost& Host() { return *host_; }
  // Unloads the plug-in now, as a host's FreeLibrary does, whatever still
  // runs in it; Host() is gone afterwards and the tear-down closes nothing.
  void UnloadPlugin() { host_.reset(); }
  const SimLibrary& Sim() { return *sim_; }
  // Lets go of the test's own load of the camera stand-in, so that the
  // plug-in's loads are the only ones: "CLOSE_Driver" then unloads it and the
  // next "GetDriverCCD_DLLinfos" maps it afresh. Sim() is gone afterwards.
  void ReleaseSimLibrary() { sim_.reset(); }
  // The test's own load of the variant again, beside the plug-in's, without
  // resetting the camera the plug-in has open.
  void HoldSimLibrary(const std::string& variant = "full") {
    sim_ = std::make_unique<SimLibrary>(variant, false);
  }

  // Runs a command and expects that no failure left it.
  Answer Ok(std::u16string name, std::vector<std::u16string> parameters = {});

  // "GetDriverCCD_DLLinfos" then "OPEN_Driver" with ParamSetup1=FALSE;
  // expects both to succeed.
  void OpenCamera();

  // Polls "CCDStatus" of camera `ccd` until it reports `status`; false
  // after 20 s.
  bool PollUntil(const std::u16string& status, int ccd = 1);
  // Line 2 of one "CCDStatus" of camera `ccd`: the status (it collects a
  // completed exposure).
  std::u16string Status(int ccd = 1);


  // The setup key as the registry holds it now.
  std::unique_ptr<platform::SettingsKey> SetupKey();

private:
  void ReleaseEverything();

  std::unique_ptr<TestHost> host_;
  std::unique_ptr<SimLibrary> sim_;
};

// Whether the plug-in file of this test program is mapped in the process
// now; whether the camera stand-in is (under Windows any variant, by its
// module name; natively the variant's file).
bool PluginLoaded();
bool VendorLibraryLoaded(const std::string& variant = "full");

// "SUCCES" and the lines that follow, for comparisons.
std::vector<std::u16string> Lines(std::initializer_list<const char16_t*> lines);

// The loader's reason when no libfli is anywhere it searches.
std::u16string LibraryAbsentReason();
#ifdef _WIN32
// The system's message for a load's error code (ERROR_BAD_EXE_FORMAT, say),
// without its line end, "%1" being libfli.dll.
std::u16string LoadFailureMessage(unsigned long code);
#endif
// The answer of a listing whose libfli could not be loaded for `reason`.
std::vector<std::u16string> LibraryNotFoundAnswer(const std::u16string& reason);

// The parameters of an "InitExposure" of camera 1: the whole visible frame
// of the stand-in's default sensor (3100 x 2070) at binning 1, 200 ms,
// shutter open. Each override "Keyword=value" replaces the line of its
// keyword (or is added).
std::vector<std::u16string> ExposureRequest(std::vector<std::u16string> overrides = {});

}  // namespace ambrel::test
