// The camera library stand-in as the plug-in meets it first: loading,
// exports, device listing, opening and closing, and the camera description.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "HostProcess.h"
#include "SimFixture.h"

namespace ambrel {
namespace {

using test::SetProcessVariable;
using test::SimLibrary;

// The entries of a device list, or nothing for a null list.
std::optional<std::vector<std::string>> Entries(char** list) {
  // A null list and an empty one are different answers, so null gives nullopt and a list with just
  // its closing null gives an empty vector.
  if (list == nullptr) return std::nullopt;
  std::vector<std::string> entries;
  // The entries are copied up to the closing null pointer, so the result stays valid after the
  // list is freed.
  for (char** entry = list; *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

// AMBREL_FLI_FUNCTIONS applies the macro it is given to each function of its list, and #name turns
// each into a string. The export tests loop over these names, so a function added there is tested
// too and needs its own "no_" variant.
const std::vector<std::string> kVendorNames = {
#define AMBREL_SIM_NAME(name) #name,
    AMBREL_FLI_FUNCTIONS(AMBREL_SIM_NAME)
#undef AMBREL_SIM_NAME
};

TEST(SimExports, FullVariantHasEveryFunction) {
  const SimLibrary lib("full");
  for (const std::string& name : kVendorNames) EXPECT_NE(lib.Find(name.c_str()), nullptr) << name;
  // Shows that Find gives null for a missing name, without which the checks above would prove
  // nothing.
  EXPECT_EQ(lib.Find("FLINoSuchFunction"), nullptr);
}

TEST(SimExports, EachVariantLacksExactlyItsFunctions) {
  std::vector<std::pair<std::string, std::vector<std::string>>> variants = {
      {"no_camera_modes", {"FLIGetCameraModeString", "FLIGetCameraMode", "FLISetCameraMode"}}};
  // Adds one variant per function, such as no_FLIOpen, which lacks just FLIOpen. The library for
  // each must exist, since loading an unknown variant throws.
  for (const std::string& name : kVendorNames) variants.push_back({"no_" + name, {name}});

  for (const auto& [variant, missing] : variants) {
    const SimLibrary lib(variant);
    for (const std::string& name : kVendorNames) {
      const bool shouldMiss = std::find(missing.begin(), missing.end(), name) != missing.end();
      EXPECT_EQ(lib.Find(name.c_str()) == nullptr, shouldMiss) << variant << ": " << name;
    }
  }
}

TEST(SimExports, LoaderFindsVariantFoldersAndRefusesUnknownOnes) {
  const std::string directory = SimLibrary::Directory("no_FLIOpen");
  EXPECT_NE(directory.find("sim"), std::string::npos);
  EXPECT_NE(directory.find("no_FLIOpen"), std::string::npos);
  const char last = directory.back();
  // Path appends the file name straight to the directory, so the separator must already be there.
  EXPECT_TRUE(last == '/' || last == '\\');
#if defined(_WIN32)
  EXPECT_EQ(SimLibrary::Path("full"), SimLibrary::Directory("full") + "libfli.dll");
#else
  EXPECT_EQ(SimLibrary::Path("full"), SimLibrary::Directory("full") + "libfli.so");
#endif
  EXPECT_THROW(SimLibrary("no_such_variant"), std::runtime_error);
}

TEST(SimExports, PatternExportMatchesTheInlineFunction) {
  const SimLibrary lib;
  const int32_t samples[][3] = {{1, 0, 0},       {1, 5, 0},        {1, 0, 1},         {2, 0, 0},
                                {7, 3071, 2047}, {100000, -4, -9}, {-3, 65535, 65535}};
  for (const auto& s : samples) {
    EXPECT_EQ(lib.Sim().PatternPixel(s[0], s[1], s[2]), SimPatternPixel(s[0], s[1], s[2]));
  }
  // Works out to 5 + 2062 + 17 = 2084: the second argument counts singly, the third by 1031, and
  // the first adds 17.
  EXPECT_EQ(SimPatternPixel(1, 5, 2), 5 + 2 * 1031 + 17);
  // -1 wraps round to the top of the 16-bit range.
  EXPECT_EQ(SimPatternPixel(0, -1, 0), 65535);
}

using SimListing = SimFixture;

TEST_F(SimListing, ListsTheConfiguredDevices) {
  struct Case {
    const char* what;
    std::vector<std::string> devices;
    bool nullList;
    std::optional<std::vector<std::string>> expected;
  };
  const std::vector<Case> cases = {
      {"two devices",
       {"flipro0;First", "flipro1;Second"},
       false,
       std::vector<std::string>{"flipro0;First", "flipro1;Second"}},
      {"no device", {}, false, std::vector<std::string>{}},
      {"null list", {"flipro0;First"}, true, std::nullopt},
  };

  char** list = nullptr;
  ASSERT_EQ(fli.FLIList(kFliDomainUsbCamera, &list), 0);
  EXPECT_EQ(Entries(list), std::vector<std::string>{"flipro0;Ambrel Sim Camera"}) << "default";
  EXPECT_EQ(sim.OutstandingLists(), 1);
  EXPECT_EQ(fli.FLIFreeList(list), 0);
  EXPECT_EQ(sim.OutstandingLists(), 0);

  for (const Case& c : cases) {
    std::vector<const char*> entries;
    for (const std::string& d : c.devices) entries.push_back(d.c_str());
    ASSERT_EQ(sim.SetDevices(entries.data(), static_cast<int32_t>(entries.size())), 0);
    sim.SetNullDeviceList(c.nullList ? 1 : 0);
    // If FLIList left the pointer alone in the null list case, a null start value would hide it.
    list = reinterpret_cast<char**>(&list);  // anything but what FLIList gives
    ASSERT_EQ(fli.FLIList(kFliDomainUsbCamera, &list), 0) << c.what;
    EXPECT_EQ(Entries(list), c.expected) << c.what;
    // In the null list case this passes null, which FLIFreeList accepts.
    EXPECT_EQ(fli.FLIFreeList(list), 0) << c.what;
    EXPECT_EQ(sim.OutstandingLists(), 0) << c.what;
  }
}

// A host program sets the stand-in's settings in its own process (a Pascal
// host with SetEnvironmentVariableW, not through the C library): the
// stand-in reads them from the process environment at its reset.
TEST_F(SimListing, ReadsTheDeviceListFromTheProcessEnvironment) {
  SetProcessVariable("AMBREL_SIM_DEVICES", "flienv7;Set by the host");
  sim.Reset();
  char** list = nullptr;
  ASSERT_EQ(fli.FLIList(kFliDomainUsbCamera, &list), 0);
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"flienv7;Set by the host"}));
  fli.FLIFreeList(list);
  // The environment belongs to the whole process, so the variable is removed and the reset
  // repeated; otherwise later tests could start with this device list.
  SetProcessVariable("AMBREL_SIM_DEVICES", nullptr);
  sim.Reset();
  ASSERT_EQ(fli.FLIList(kFliDomainUsbCamera, &list), 0);
  EXPECT_EQ(Entries(list), (std::vector<std::string>{"flipro0;Ambrel Sim Camera"}));
  fli.FLIFreeList(list);
}

TEST_F(SimListing, RefusesOtherDomainsButRecordsTheCall) {
  char** list = nullptr;
  EXPECT_EQ(fli.FLIList(0x002, &list), kSimErrInvalid);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(sim.CallCount("FLIList"), 1);
  EXPECT_EQ(lib.LastCallArgs("FLIList"), std::vector<double>{2});
  EXPECT_EQ(sim.OutstandingLists(), 0);
}

TEST_F(SimListing, FreeListTakesOnlyItsOwnLists) {
  EXPECT_EQ(fli.FLIFreeList(nullptr), 0);
  // A well-formed empty list that FLIList did not make. Its contents are fine, so the refusal must
  // rest on whose list it is.
  char* foreign[] = {nullptr};
  EXPECT_EQ(fli.FLIFreeList(foreign), kSimErrInvalid);
  char** list = nullptr;
  ASSERT_EQ(fli.FLIList(kFliDomainUsbCamera, &list), 0);
  EXPECT_EQ(fli.FLIFreeList(list), 0);
  EXPECT_EQ(fli.FLIFreeList(list), kSimErrInvalid) << "freed twice";
}

TEST_F(SimListing, SetDevicesRefusesUnusableArrays) {
  const char* withNull[] = {"flipro0", nullptr};
  EXPECT_NE(sim.SetDevices(withNull, 2), 0);
  EXPECT_NE(sim.SetDevices(nullptr, 1), 0);
  EXPECT_NE(sim.SetDevices(nullptr, -1), 0);
  // Null is fine for a count of 0 and means no devices.
  EXPECT_EQ(sim.SetDevices(nullptr, 0), 0);
}

using SimOpening = SimFixture;

TEST_F(SimOpening, OpensListedDeviceNamesOnly) {
  // The device name ends at the semicolon; an entry without one, like cam7, is all name. So
  // flipro0 opens, but the whole entry "flipro0;Ambrel Sim Camera" does not.
  const char* devices[] = {"flipro0;Ambrel Sim Camera", "cam7"};
  ASSERT_EQ(sim.SetDevices(devices, 2), 0);
  struct Case {
    const char* name;
    int32_t domain;
    int32_t expected;
  };
  const Case cases[] = {
      {"flipro0", kFliDomainUsbCamera, 0},
      {"cam7", kFliDomainUsbCamera, 0},
      {"flipro1", kFliDomainUsbCamera, kSimErrNoDevice},
      {"flipro0;Ambrel Sim Camera", kFliDomainUsbCamera, kSimErrNoDevice},
      {"", kFliDomainUsbCamera, kSimErrNoDevice},
      {"flipro0", 0x002, kSimErrInvalid},
  };
  for (const Case& c : cases) {
    // Closes the device of the case before, so that the open count can only be 0 or 1. It also
    // puts back the default list, so the devices are set again after it.
    sim.Reset();
    ASSERT_EQ(sim.SetDevices(devices, 2), 0);
    flidev_t dev = 0;
    EXPECT_EQ(fli.FLIOpen(&dev, const_cast<char*>(c.name), c.domain), c.expected) << c.name;
    EXPECT_EQ(dev != 0, c.expected == 0) << c.name;
    EXPECT_EQ(sim.OpenDeviceCount(), c.expected == 0 ? 1 : 0) << c.name;
  }
  EXPECT_EQ(fli.FLIOpen(nullptr, const_cast<char*>("flipro0"), kFliDomainUsbCamera),
            kSimErrInvalid);
}

TEST_F(SimOpening, HandlesAreDistinctAndCloseOnce) {
  const flidev_t first = Open();
  // The default list holds one device, so this opens the same one twice and still gets a handle of
  // its own.
  const flidev_t second = Open();
  EXPECT_EQ(first, kSimFirstHandle);
  EXPECT_EQ(second, kSimFirstHandle + 1);
  EXPECT_EQ(sim.OpenDeviceCount(), 2);
  EXPECT_EQ(fli.FLIClose(first), 0);
  EXPECT_EQ(fli.FLIClose(first), kSimErrBadHandle);
  EXPECT_EQ(sim.OpenDeviceCount(), 1);
  // The third open gives 1003 although 1001 is closed by now. A stale handle thus cannot reach a
  // device opened later.
  EXPECT_EQ(Open(), kSimFirstHandle + 2) << "closed handles are not reused";
}

TEST_F(SimOpening, CallsOnHandlesNotOpenAreRefusedAndRecorded) {
  const flidev_t dev = Open();
  ASSERT_EQ(fli.FLIClose(dev), 0);
  char model[250] = "untouched";
  uint16_t row[8] = {};
  EXPECT_EQ(fli.FLIGetModel(dev, model, sizeof model), kSimErrBadHandle);
  EXPECT_STREQ(model, "untouched");
  EXPECT_EQ(fli.FLIGrabRow(dev, row, 8), kSimErrBadHandle);
  EXPECT_EQ(fli.FLIControlShutter(0, kFliShutterOpen), kSimErrBadHandle) << "never opened";
  EXPECT_EQ(sim.ShutterOpen(), 0);

  EXPECT_EQ(sim.BadHandleCallCount(), 3);
  // Holds just the refused calls; the open and the close that worked are in the general log alone.
  EXPECT_EQ(lib.BadHandleCallLog(),
            "FLIGetModel(1001,250)\nFLIGrabRow(1001,8)\nFLIControlShutter(0,1)\n");
  EXPECT_EQ(sim.CallCount("FLIGetModel"), 1) << "refused calls are logged too";
}

using SimDescription = SimFixture;

TEST_F(SimDescription, ReportsTheDefaultCamera) {
  const flidev_t dev = Open();
  int32_t hw = 0, fw = 0;
  EXPECT_EQ(fli.FLIGetHWRevision(dev, &hw), 0);
  EXPECT_EQ(fli.FLIGetFWRevision(dev, &fw), 0);
  EXPECT_EQ(hw, 3);
  EXPECT_EQ(fw, 260);

  char text[250];
  ASSERT_EQ(fli.FLIGetLibVersion(text, sizeof text), 0);
  EXPECT_STREQ(text, "Ambrel camera stand-in 1.0");
  ASSERT_EQ(fli.FLIGetModel(dev, text, sizeof text), 0);
  EXPECT_STREQ(text, "Ambrel Sim CCD 3072");
  ASSERT_EQ(fli.FLIGetCameraModeString(dev, 0, text, sizeof text), 0);
  EXPECT_STREQ(text, "8.0 MHz");
  ASSERT_EQ(fli.FLIGetCameraModeString(dev, 1, text, sizeof text), 0);
  EXPECT_STREQ(text, "1.0 MHz");
  EXPECT_NE(fli.FLIGetCameraModeString(dev, 2, text, sizeof text), 0);
  EXPECT_NE(fli.FLIGetCameraModeString(dev, -1, text, sizeof text), 0);

  int32_t area[4] = {};
  ASSERT_EQ(fli.FLIGetArrayArea(dev, &area[0], &area[1], &area[2], &area[3]), 0);
  EXPECT_EQ(std::vector<int32_t>(area, area + 4), (std::vector<int32_t>{0, 0, 3100, 2070}));
  ASSERT_EQ(fli.FLIGetVisibleArea(dev, &area[0], &area[1], &area[2], &area[3]), 0);
  // The last two numbers are a corner, not sizes: 3096 - 24 = 3072 columns and 2064 - 16 = 2048
  // rows.
  EXPECT_EQ(std::vector<int32_t>(area, area + 4), (std::vector<int32_t>{24, 16, 3096, 2064}));
  double x = 0, y = 0;
  ASSERT_EQ(fli.FLIGetPixelSize(dev, &x, &y), 0);
  EXPECT_EQ(x, 9e-6);
  EXPECT_EQ(y, 9e-6);
}

TEST_F(SimDescription, ReportsTheConfiguredCamera) {
  std::string model;
  // 7 and 222 (0xDE) share no factor, so the first 222 characters run through every value from
  // 0x21 to 0xFE once. None is zero, which would end the text early, and those above 0x7F would
  // suffer from a change of encoding.
  for (int i = 0; i < 249; ++i) model += static_cast<char>(0x21 + (i * 7) % 0xDE);  // 0x21..0xFE
  sim.SetModel(model.c_str());
  sim.SetRevisions(-1, 70000);
  const char* modes[] = {"2.5 MHz", "fast"};
  ASSERT_EQ(sim.SetCameraModes(modes, 2), 0);
  sim.SetArrayArea(0, 0, 3072, 2048);
  sim.SetVisibleArea(0, 0, 3072, 2048);
  sim.SetPixelSize(6.8e-6, 1.35e-5);
  const flidev_t dev = Open();

  char text[250];
  ASSERT_EQ(fli.FLIGetModel(dev, text, sizeof text), 0);
  EXPECT_EQ(std::string(text), model) << "249 characters come through whole";
  int32_t hw = 0, fw = 0;
  fli.FLIGetHWRevision(dev, &hw);
  fli.FLIGetFWRevision(dev, &fw);
  EXPECT_EQ(hw, -1);
  EXPECT_EQ(fw, 70000);
  ASSERT_EQ(fli.FLIGetCameraModeString(dev, 1, text, sizeof text), 0);
  EXPECT_STREQ(text, "fast");
  int32_t area[4] = {};
  ASSERT_EQ(fli.FLIGetVisibleArea(dev, &area[0], &area[1], &area[2], &area[3]), 0);
  EXPECT_EQ(std::vector<int32_t>(area, area + 4), (std::vector<int32_t>{0, 0, 3072, 2048}));
  double x = 0, y = 0;
  ASSERT_EQ(fli.FLIGetPixelSize(dev, &x, &y), 0);
  EXPECT_EQ(x, 6.8e-6);
  EXPECT_EQ(y, 1.35e-5);
}

TEST_F(SimDescription, TextsAreCutToTheBufferAndTerminated) {
  const flidev_t dev = Open();
  struct Case {
    const char* what;
    // Gives the three text functions one shape, so that each runs through the same checks; the
    // lambdas hold the handle where one is needed.
    std::function<int32_t(char*, uint32_t)> get;
    const char* expected;
  };
  const Case cases[] = {
      {"library version", [&](char* b, uint32_t n) { return fli.FLIGetLibVersion(b, n); }, "Ambr"},
      {"model", [&](char* b, uint32_t n) { return fli.FLIGetModel(dev, b, n); }, "Ambr"},
      {"mode", [&](char* b, uint32_t n) { return fli.FLIGetCameraModeString(dev, 0, b, n); },
       "8.0 "},
  };
  for (const Case& c : cases) {
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    // A size of 5 gives four characters and the terminator, so "8.0 MHz" becomes "8.0 " with its
    // trailing blank. The 11 bytes behind must still be '#'.
    ASSERT_EQ(c.get(buffer, 5), 0) << c.what;
    EXPECT_STREQ(buffer, c.expected) << c.what;
    EXPECT_EQ(std::string(buffer + 5, sizeof buffer - 5), std::string(sizeof buffer - 5, '#'))
        << c.what;

    // The first call wrote into the buffer, so it is filled again before the next check. With size
    // 0 there is no room even for the terminator, so nothing may be written.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(c.get(buffer, 0), kSimErrInvalid) << c.what;
    EXPECT_EQ(buffer[0], '#') << c.what;
    EXPECT_EQ(c.get(nullptr, 250), kSimErrInvalid) << c.what;
  }
}

TEST_F(SimDescription, SetsOnlyModesOfTheList) {
  const flidev_t dev = Open();
  struct Case {
    int32_t mode;
    int32_t expectedResult;
    int32_t expectedMode;
  };
  // The cases build on each other, as nothing is reset between them. Mode 2 is refused and leaves
  // the 1 set before it; -1 later leaves the 0.
  const Case cases[] = {{1, 0, 1}, {2, kSimErrInvalid, 1}, {0, 0, 0}, {-1, kSimErrInvalid, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(fli.FLISetCameraMode(dev, c.mode), c.expectedResult) << c.mode;
    int32_t mode = -7;
    ASSERT_EQ(fli.FLIGetCameraMode(dev, &mode), 0);
    EXPECT_EQ(mode, c.expectedMode) << c.mode;
    EXPECT_EQ(sim.CameraMode(), c.expectedMode) << c.mode;
  }

  // With an empty list even mode 0, otherwise the first one, has to be refused.
  ASSERT_EQ(sim.SetCameraModes(nullptr, 0), 0);
  char text[250];
  EXPECT_NE(fli.FLIGetCameraModeString(dev, 0, text, sizeof text), 0) << "no modes at all";
  EXPECT_NE(fli.FLISetCameraMode(dev, 0), 0);
}

}  // namespace
}  // namespace ambrel
