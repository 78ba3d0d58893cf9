// The readout's arithmetic and its buffer parameter: the progress in percent
// with halves rounded to even, and "ImageAddress" taken in full as the
// address of the host's buffer.
#include "camera/ReadoutThread.h"
#include "support/CommandRecord.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace ambrel {
namespace {

using test::CommandRecord;
using test::Utf8;

TEST(ReadoutProgression, RoundsTheExactPercentHalvesToEven) {
  std::vector<int32_t> eighths;
  for (int32_t r = 1; r <= 8; ++r) eighths.push_back(ReadoutProgression(r, 8));
  EXPECT_EQ(eighths, (std::vector<int32_t>{12, 25, 38, 50, 62, 75, 88, 100}));

  struct Case {
    int32_t row, rows, percent;
  };
  const Case cases[] = {
      {1, 200, 0},   {3, 200, 2},    {5, 200, 2},  // 0.5, 1.5, 2.5
      {1, 40, 2},    {3, 40, 8},     {1, 3, 33},   {2, 3, 67},
      {1, 1, 100},   {0, 5, 0},      {199, 200, 100},  // 99.5 rounds up to the even 100
      {1, 201, 0},   {2, 201, 1},    // just under and just over a half
      {std::numeric_limits<int32_t>::max() / 2 + 1, std::numeric_limits<int32_t>::max(), 50},
      {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(), 100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadoutProgression(c.row, c.rows), c.percent) << c.row << " of " << c.rows;
  // No rows: the readout is complete.
  EXPECT_EQ(ReadoutProgression(0, 0), 100);
}

uintptr_t AddressOf(std::u16string value) {
  CommandRecord record({u"StartReadoutCCD", u"CCD#=1", u"ImageAddress=" + value});
  return reinterpret_cast<uintptr_t>(ReadImageAddress(*record));
}

std::u16string FailureOf(std::vector<std::optional<std::u16string>> lines) {
  CommandRecord record(std::move(lines));
  try {
    ReadImageAddress(*record);
  } catch (const EDetectorError& e) {
    return e.Message();
  }
  return u"";
}

TEST(ReadImageAddress, TakesTheWholeValueAsTheAddress) {
  EXPECT_EQ(AddressOf(u"0"), 0u);
  EXPECT_EQ(AddressOf(u"4096"), 4096u);
  EXPECT_EQ(AddressOf(u"2147483648"), 0x80000000u);
  EXPECT_EQ(AddressOf(u"4294967295"), 0xFFFFFFFFu);
  EXPECT_EQ(Utf8(FailureOf({u"StartReadoutCCD", u"CCD#=1"})),
            "DLL Error : Keyword \"ImageAddress\" not found");
  EXPECT_NE(FailureOf({u"StartReadoutCCD", u"ImageAddress=12x"}), u"");
}

#if UINTPTR_MAX > 0xFFFFFFFFu
// Natively a buffer address needs 64 bits: the value is a 64-bit unsigned
// decimal number there.
TEST(ReadImageAddress, NativelyTakesA64BitDecimalNumber) {
  EXPECT_EQ(AddressOf(u"140737488355328"), uintptr_t{140737488355328u});
  EXPECT_EQ(AddressOf(u"18446744073709551615"), std::numeric_limits<uintptr_t>::max());
  for (const char16_t* bad : {u"18446744073709551616", u"-1", u"+5", u"0x10", u"1.0", u""}) {
    EXPECT_EQ(Utf8(FailureOf({u"StartReadoutCCD", std::u16string(u"ImageAddress=") + bad})),
              "DLL Error : Keyword \"ImageAddress\", vartype LongWord conversion error : " +
                  Utf8(bad));
  }
}
#endif

}  // namespace
}  // namespace ambrel
