// The fixture of the camera library stand-in's tests: the "full" variant,
// loaded and reset, with helpers to open the device and start a frame. Used
// on the test's thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "camera/VendorApi.h"
#include "sim/SimControl.h"
#include "support/SimLibrary.h"

namespace ambrel {

class SimFixture : public ::testing::Test {
protected:
  // The library's own texts are not const, as the plug-in passes them.
  flidev_t Open(const char* name = "flipro0") {
    flidev_t dev = 0;
    EXPECT_EQ(fli.FLIOpen(&dev, const_cast<char*>(name), kFliDomainUsbCamera), 0) << name;
    return dev;
  }

  // Sets the image area and binning and exposes a frame of `ms`.
  void Expose(flidev_t dev, int32_t ulx, int32_t uly, int32_t lrx, int32_t lry, int32_t hbin = 1,
              int32_t vbin = 1, int32_t ms = 0) {
    ASSERT_EQ(fli.FLISetImageArea(dev, ulx, uly, lrx, lry), 0);
    ASSERT_EQ(fli.FLISetHBin(dev, hbin), 0);
    ASSERT_EQ(fli.FLISetVBin(dev, vbin), 0);
    ASSERT_EQ(fli.FLISetExposureTime(dev, ms), 0);
    ASSERT_EQ(fli.FLIExposeFrame(dev), 0);
  }

  int32_t TimeLeft(flidev_t dev) {
    int32_t left = -1;
    EXPECT_EQ(fli.FLIGetExposureStatus(dev, &left), 0);
    return left;
  }

  // Polls `condition` every few milliseconds for up to 10 s.
  template <typename Condition>
  static bool WaitFor(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  test::SimLibrary lib;
  const test::SimLibrary::Vendor& fli = lib.Fli();
  const test::SimLibrary::Control& sim = lib.Sim();
};

}  // namespace ambrel
