// A vendor library that crashes (writes to address 0) inside a call. On the
// plug-in's own threads the crash is absorbed: the exposure completes, the
// readout completes with the rows it had, the setup key's "LastVendorFault"
// names the call, and the process and the plug-in go on. On the host's
// thread the crash stays the host's to see. Under Windows only: natively a
// crash is a signal that ends the process (see platform/CrashShield.h).
#include "support/PluginFixture.h"

#include "hostkit/AnswerRecord.h"
#include "hostkit/CommandRecord.h"
#include "hostkit/PluginHost.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace ambrel::test {
namespace {

class VendorCrashes : public PluginTest {
protected:
  void SetUp() override {
#ifndef _WIN32
    GTEST_SKIP() << "natively a crash in a vendor call is a signal that ends the process";
#endif
    PluginTest::SetUp();
    OpenCamera();
    Ok(u"GetCCD_infos", {u"CCD#=1"});
  }

  std::u16string LastVendorFault() { return SetupKey()->ReadText(u"LastVendorFault").value_or(u"<none>"); }

  // A small frame exposed and collected; its pixels into `pixels`.
  void ExposeAndRead(std::vector<uint16_t>& pixels, int32_t rows) {
    ASSERT_EQ(Ok(u"InitExposure", Frame(rows)).Line(1), u"SUCCES");
    ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
    ASSERT_EQ(Status(), u"Idle");
    pixels.assign(static_cast<size_t>(kWidth) * rows, kUntouched);
    const std::string digits = std::to_string(reinterpret_cast<uintptr_t>(pixels.data()));
    ASSERT_EQ(Ok(u"StartReadoutCCD", {u"CCD#=1", u"ImageAddress=" + std::u16string(digits.begin(), digits.end())})
                  .Line(1),
              u"SUCCES");
    ASSERT_TRUE(PollUntil(u"READOUT_COMPLETED"));
  }

  // Rows of `pixels` that hold the frame's pattern.
  int32_t RowsWithThePattern(const std::vector<uint16_t>& pixels, int32_t rows) {
    const int32_t frame = Sim().Sim().FrameNumber();
    int32_t good = 0;
    for (int32_t r = 0; r < rows; ++r) {
      bool whole = true;
      for (int32_t c = 0; c < kWidth; ++c)
        whole = whole && pixels[static_cast<size_t>(r) * kWidth + c] == SimPatternPixel(frame, c, r);
      if (whole) ++good;
    }
    return good;
  }

  static std::vector<std::u16string> Frame(int32_t rows) {
    const std::string y2 = std::to_string(rows);
    return ExposureRequest({u"Exposure=0", u"X2=16", u"Y2=" + std::u16string(y2.begin(), y2.end())});
  }

  static constexpr int32_t kWidth = 16;
  static constexpr uint16_t kUntouched = 0xA5A5;
};

TEST_F(VendorCrashes, ACrashInTheExposurePollCompletesTheExposure) {
  ASSERT_EQ(Sim().Sim().CrashFunction("FLIGetExposureStatus", 0, 1), 0);
  ASSERT_EQ(Ok(u"InitExposure", ExposureRequest({u"Exposure=5000", u"X2=16", u"Y2=4"})).Line(1), u"SUCCES");
  ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
  EXPECT_EQ(Sim().Sim().CallCount("FLIGetExposureStatus"), 1);
  EXPECT_EQ(Utf8(LastVendorFault()), "FLIGetExposureStatus raised exception C0000005 (exposure of CCD#1)");
  // The plug-in goes on: the next frame is whole.
  std::vector<uint16_t> pixels;
  ExposeAndRead(pixels, 4);
  EXPECT_EQ(RowsWithThePattern(pixels, 4), 4);
  EXPECT_EQ(Ok(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));
}

TEST_F(VendorCrashes, ACrashInARowEndsTheReadoutWithTheRowsItHad) {
  ASSERT_EQ(Sim().Sim().CrashFunction("FLIGrabRow", 3, 1), 0);
  std::vector<uint16_t> pixels;
  ExposeAndRead(pixels, 8);
  EXPECT_EQ(RowsWithThePattern(pixels, 8), 3);
  for (size_t k = 3 * kWidth; k < pixels.size(); ++k) ASSERT_EQ(pixels[k], kUntouched) << k;
  EXPECT_EQ(Sim().Sim().CallCount("FLIGrabRow"), 4);
  EXPECT_EQ(Utf8(LastVendorFault()), "FLIGrabRow raised exception C0000005 (readout of CCD#1, row 4)");
  ExposeAndRead(pixels, 8);
  EXPECT_EQ(RowsWithThePattern(pixels, 8), 8);
  EXPECT_EQ(Ok(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));
}

// A crash inside the library's own lock, in a region whose cleanup handler
// lets the lock go when the crash is unwound: the shield unwinds before it
// abandons the call, so the lock is free again, and the next vendor call
// (FLIClose on the host's thread) does not block.
TEST_F(VendorCrashes, ACrashInsideTheLibrarysLockLeavesItFree) {
  struct Case {
    const char* label;
    const char* function;
    int32_t skip;  // calls that run normally first
  };
  const Case cases[] = {
      {"in the third row of the readout", "FLIGrabRow", 2},
      {"in the exposure's first poll", "FLIGetExposureStatus", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    UseVariant("full");
    OpenCamera();
    Ok(u"GetCCD_infos", {u"CCD#=1"});
    ASSERT_EQ(Sim().Sim().CrashFunctionHoldingLock(c.function, c.skip, 1), 0);
    // Up to the crash and past it, with no call of the library that takes
    // its lock: the readout to its end, or the exposure to its completion.
    std::vector<uint16_t> pixels(static_cast<size_t>(kWidth) * 8, kUntouched);
    if (c.function == std::string("FLIGrabRow")) {
      ASSERT_EQ(Ok(u"InitExposure", Frame(8)).Line(1), u"SUCCES");
      ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
      ASSERT_EQ(Status(), u"Idle");
      const std::string digits = std::to_string(reinterpret_cast<uintptr_t>(pixels.data()));
      ASSERT_EQ(Ok(u"StartReadoutCCD", {u"CCD#=1", u"ImageAddress=" + std::u16string(digits.begin(), digits.end())})
                    .Line(1),
                u"SUCCES");
      ASSERT_TRUE(PollUntil(u"READOUT_COMPLETED"));
    } else {
      ASSERT_EQ(Ok(u"InitExposure", ExposureRequest({u"Exposure=5000", u"X2=16", u"Y2=4"})).Line(1),
                u"SUCCES");
      ASSERT_TRUE(PollUntil(u"EXPOSURE_COMPLETED"));
    }
    const bool free = Sim().Sim().LockFree() == 1;
    EXPECT_TRUE(free) << "the library's lock is still held after the crash";
    // A lock nobody unwound is let go here, so that a failing run still ends.
    if (!free) {
      ASSERT_EQ(Sim().Sim().FreeStrandedLock(), 1);
    }
    EXPECT_EQ(Sim().Sim().CrashUnwinds(), 1);
    EXPECT_EQ(Utf8(LastVendorFault()).rfind(std::string(c.function) + " raised exception C0000005", 0), 0u)
        << Utf8(LastVendorFault());
    if (c.function == std::string("FLIGrabRow")) {
      EXPECT_EQ(RowsWithThePattern(pixels, 8), c.skip);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ok(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(Sim().Sim().OpenDeviceCount(), 0);
  }
}

#ifdef _WIN32
// The host's catch of an access violation: it puts the chain back as at its
// try and jumps there, as an unwinding host does.
void* gLanding[5];
void* gChainHead = nullptr;
DWORD gCaught = 0;

LONG CALLBACK CatchAccessViolation(EXCEPTION_POINTERS* info) {
  if (info->ExceptionRecord->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
  gCaught = info->ExceptionRecord->ExceptionCode;
  __asm__ __volatile__("movl %0, %%fs:0" : : "r"(gChainHead) : "memory");
  __builtin_longjmp(gLanding, 1);
}
#endif

TEST_F(VendorCrashes, ACrashOnTheHostsThreadStaysTheHosts) {
#ifdef _WIN32
  ASSERT_EQ(Sim().Sim().CrashFunction("FLIGetTemperature", 0, 1), 0);
  const hostkit::PluginHost plugin(hostkit::PluginHost::DefaultPluginPath());
  const hostkit::CommandRecord command(u"GetCCD_tempe", {u"CCD#=1"});
  hostkit::AnswerRecord answer(24, 265);
  const AskForExecuteCCDCommandFunction ask = plugin.AskFunction();
  void* const handler = AddVectoredExceptionHandler(1, CatchAccessViolation);
  gCaught = 0;
  __asm__ __volatile__("movl %%fs:0, %0" : "=r"(gChainHead));
  bool returned = false;
  if (__builtin_setjmp(gLanding) == 0) {
    ask(command.Get(), answer.Get());
    returned = true;
  }
  RemoveVectoredExceptionHandler(handler);
  // The plug-in's settings were in force at the crash: the host's back.
  const uint16_t control = 0x037F;
  __asm__ __volatile__("fnclex\n\tfldcw %0" : : "m"(control) : "memory");
  EXPECT_FALSE(returned);
  EXPECT_EQ(gCaught, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(Utf8(LastVendorFault()), "<none>");
  // The abandoned call is recognised by the next one; the camera answers.
  EXPECT_EQ(Ok(u"GetCCD_tempe", {u"CCD#=1"}).Line(1), u"SUCCES");
  EXPECT_EQ(Ok(u"CLOSE_Driver").Read(), Lines({u"SUCCES"}));
#endif
}

}  // namespace
}  // namespace ambrel::test
