// SimLibrary: one variant of the camera library stand-in (sim/), loaded
// through the real dynamic loader, with every camera library function and
// every SimFLI_ control function resolved by name.
//
//   test::SimLibrary lib;                        // the "full" variant, reset
//   lib.Sim().SetDelay("FLIGrabRow", 50);        // control the camera
//   flidev_t dev = 0;
//   lib.Fli().FLIOpen(&dev, name, kFliDomainUsbCamera);   // call it as the plug-in does
//   EXPECT_EQ(lib.Sim().CallCount("FLIOpen"), 1);
//
// A plug-in under test that loads the same file shares the simulated camera
// with the test: point the plug-in's library search at Directory(variant).
// Within one process load one variant at a time for the plug-in: Windows
// resolves a plain "libfli.dll" to a module of that name already loaded,
// whatever its folder.
//
// Construct and destroy it on the test's thread; the resolved functions may
// be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera/VendorApi.h"
#include "sim/SimControl.h"

namespace ambrel::test {

class SimLibrary {
public:
  // The camera library functions; null for an export the variant lacks.
  struct Vendor {
#define AMBREL_SIM_VENDOR_MEMBER(name) T##name name = nullptr;
    AMBREL_FLI_FUNCTIONS(AMBREL_SIM_VENDOR_MEMBER)
#undef AMBREL_SIM_VENDOR_MEMBER
  };
  // The control functions, all present, named without their SimFLI_ prefix.
  struct Control {
#define AMBREL_SIM_CONTROL_MEMBER(name, result, parameters) TSimFLI_##name name = nullptr;
    AMBREL_SIM_CONTROL_FUNCTIONS(AMBREL_SIM_CONTROL_MEMBER)
#undef AMBREL_SIM_CONTROL_MEMBER
  };

  // The folder of a variant's library, ending in a path separator:
  // <folder of the test program>/../sim/<variant>/.
  static std::string Directory(const std::string& variant);
  // Directory(variant) followed by libfli.dll (Windows) or libfli.so.
  static std::string Path(const std::string& variant);

  // Loads the variant ("full", "no_camera_modes", "no_FLIOpen", ...) and
  // resets the simulated camera to its defaults (unless `reset` is false: a
  // load beside the plug-in's, which has the camera open). Throws
  // std::runtime_error when the file cannot be loaded or lacks a control
  // function.
  explicit SimLibrary(const std::string& variant = "full", bool reset = true);
  // Releases this load of the library.
  ~SimLibrary();
  SimLibrary(const SimLibrary&) = delete;
  SimLibrary& operator=(const SimLibrary&) = delete;

  const Vendor& Fli() const { return vendor_; }
  const Control& Sim() const { return control_; }
  // Any export by name; null when the library lacks it.
  void* Find(const char* name) const;

  // Conveniences over the control functions.
  std::string CallLog() const;
  std::string BadHandleCallLog() const;
  // The numeric arguments of the last call of `function`; empty when it was
  // never called.
  std::vector<double> LastCallArgs(const char* function) const;

private:
  void* handle_ = nullptr;
  Vendor vendor_;
  Control control_;
};

}  // namespace ambrel::test
