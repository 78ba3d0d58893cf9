// "GetCCD_infos" and "GetClockModes": the sensor's description and its one
// readout mode, line for line.
#include "support/PluginFixture.h"
#include "platform/TextConversion.h"

#include <cmath>

namespace ambrel::test {
namespace {

// Adds no set-up of its own, so each test calls OpenCamera itself and may change the simulated
// sensor before or after that.
class Description : public PluginTest {};

TEST_F(Description, DescribesTheSensorInEighteenLines) {
  OpenCamera();
  const Answer answer = Ok(u"GetCCD_infos", {u"CCD#=1"});
  EXPECT_EQ(answer.Read(),
            Lines({u"SUCCES", u"InfoCCD_NAME = Ambrel Sim CCD 3072", u"InfoCCD_HasTDICaps = FALSE",
                   u"InfoCCD_HasRegulationTempCaps = TRUE", u"InfoCCD_ClockModes = 1",
                   u"InfoCCD_MaxExposureTime = 3600000", u"InfoCCD_IsGuidingCCD = FALSE",
                   u"InfoCCD_HasEmbeddedShutter = TRUE", u"InfoCCD_IsColorCCD = FALSE",
                   u"InfoCCD_IsFrameTransferCCD = FALSE", u"InfoCCD_PixelsSizeX = 9000",
                   u"InfoCCD_PixelsSizeY = 9000",
                   u"InfoCCD_Shutter_standalone_drivableCaps = TRUE",
                   u"InfoCCD_HasVideoCaps = FALSE", u"InfoCCD_HasGPSDatation = FALSE",
                   u"InfoCCD_DontSwapPixelWordData = TRUE",
                   u"FLIGetArrayArea=  X1:0 Y1:0 X2:3100 Y2:2070",
                   u"FLIGetVisibleArea=  X1:24 Y1:16 X2:3096 Y2:2064"}));
  // The last argument is the buffer length handed to the vendor library: 250 leaves room for 249
  // characters and the terminator, the limit tested further down.
  EXPECT_EQ(Sim().LastCallArgs("FLIGetModel").back(), 250);
}

TEST_F(Description, ReadoutModeOneComesFromTheAreas) {
  OpenCamera();
  // Before any description every mode is out of range.
  const Answer before = Host().Run(u"GetClockModes", {u"CCD#=1", u"ClockMode=1"});
  EXPECT_TRUE(before.raised);
  // The upper bound is the record's mode count. It is 0 before a description, so the range 1 to 0
  // is empty and even mode 1 is refused.
  EXPECT_EQ(Utf8(before.RaisedMessage()),
            "DLL Error : Keyword \"ClockMode\", value out of range : 1 not in Min=1.0  Max=0.0");
  EXPECT_EQ(before.Read(), Lines({u"FAILED", u"FAILED Command not implemented", u"0"}));

  Ok(u"GetCCD_infos", {u"CCD#=1"});
  // The size is the visible area's extent: 3096 - 24 = 3072 by 2064 - 16 = 2048. The prescan is
  // its upper left corner, 24 and 16; the overscan is what the array has beyond it, 3100 - 3096 =
  // 4 and 2070 - 2064 = 6.
  EXPECT_EQ(Ok(u"GetClockModes", {u"CCD#=1", u"ClockMode=1"}).Read(),
            Lines({u"SUCCES", u"ModeName = Standard readout mode", u"WidthPixels = 3072",
                   u"HeightPixels = 2048", u"PixelsPrescanX = 24", u"PixelsPrescanY = 16",
                   u"PixelsOverscanX = 4", u"PixelsOverscanY = 6", u"SpeedReadout = 100",
                   u"NumberPorts = 1", u"GainPort1 = 10", u"BitPerPixels = 16",
                   u"HasWindowingCaps = TRUE", u"HasBinningCaps = TRUE",
                   u"AllBinningPossible = TRUE"}));
  EXPECT_EQ(Utf8(Host().Run(u"GetClockModes", {u"CCD#=1", u"ClockMode=2"}).RaisedMessage()),
            "DLL Error : Keyword \"ClockMode\", value out of range : 2 not in Min=1.0  Max=1.0");
  // Camera 2 has its own record, still undescribed.
  EXPECT_TRUE(Host().Run(u"GetClockModes", {u"CCD#=2", u"ClockMode=1"}).raised);
  // The description survives closing and reopening.
  Ok(u"CLOSE_Driver");
  OpenCamera();
  // No "GetCCD_infos" follows the reopening, so these 15 lines can only come from the record
  // filled before the close.
  EXPECT_EQ(Ok(u"GetClockModes", {u"CCD#=1", u"ClockMode=1"}).lineCount, 15);
}

TEST_F(Description, AVisibleAreaEqualToTheArrayHasNoOverscan) {
  // The areas must be set before "GetCCD_infos", which copies them into the mode; "GetClockModes"
  // only reports that record.
  Sim().Sim().SetArrayArea(0, 0, 1024, 512);
  Sim().Sim().SetVisibleArea(0, 0, 1024, 512);
  OpenCamera();
  Ok(u"GetCCD_infos", {u"CCD#=1"});
  const Answer mode = Ok(u"GetClockModes", {u"CCD#=1", u"ClockMode=1"});
  EXPECT_EQ(mode.Line(3), u"WidthPixels = 1024");
  EXPECT_EQ(mode.Line(4), u"HeightPixels = 512");
  EXPECT_EQ(mode.Line(7), u"PixelsOverscanX = 0");
  EXPECT_EQ(mode.Line(8), u"PixelsOverscanY = 0");
}

TEST_F(Description, PixelSizesAreRoundedToNanometres) {
  // The last two cases tell rounding from cutting off or rounding up: 2.4999 nm gives 2, while
  // 0.75 nm gives 1 and not 0.
  const std::pair<double, const char16_t*> cases[] = {
      {6.8e-6, u"6800"}, {1.35e-5, u"13500"}, {9e-6, u"9000"}, {2.4999e-9, u"2"}, {7.5e-10, u"1"}};
  OpenCamera();
  for (const auto& [metres, text] : cases) {
    // Y is twice X, so swapped axes would show.
    Sim().Sim().SetPixelSize(metres, metres * 2);
    const Answer answer = Ok(u"GetCCD_infos", {u"CCD#=2"});
    EXPECT_EQ(answer.Line(11), std::u16string(u"InfoCCD_PixelsSizeX = ") + text) << metres;
    // Computed from the doubled metres, not from the rounded X: 2.4999 nm doubled is 4.9998, which
    // gives 5, not 4.
    EXPECT_EQ(answer.Line(12),
              u"InfoCCD_PixelsSizeY = " + IntToStr(std::llround(metres * 2 * 1e9)));
  }
}

TEST_F(Description, AModelOf249CharactersComesThroughWhole) {
  const std::string model(249, 'M');
  Sim().Sim().SetModel((model + "tail beyond the buffer").c_str());
  OpenCamera();
  const Answer answer = Ok(u"GetCCD_infos", {u"CCD#=1"});
  EXPECT_EQ(answer.Line(2), u"InfoCCD_NAME = " + std::u16string(249, u'M'));
  // 15 is the length of "InfoCCD_NAME = ".
  EXPECT_EQ(answer.Line(2).size(), 15u + 249u);
}

// Each query failing, or missing from the library, has its row in the
// fault-injection table; what a failed pixel size leaves in a record that
// was never described is shown here.
TEST_F(Description, AFailedPixelSizeLeavesAnUndescribedRecordWithoutModes) {
  OpenCamera();
  Ok(u"GetCCD_infos", {u"CCD#=1"});
  // A width of 100 instead of 3072 shows below whether the mode was refilled.
  Sim().Sim().SetVisibleArea(0, 0, 100, 100);
  // A failed pixel size comes after mode 1 is refilled, before the mode
  // count is set: camera 2 stays without modes, camera 1's mode changes.
  Sim().Sim().FailFunction("FLIGetPixelSize", -5, 0, 2);
  // Two calls are set to fail: this description uses up the first, camera 2's the second.
  EXPECT_EQ(Ok(u"GetCCD_infos", {u"CCD#=1"}).Line(2), u"FAILED Call to FLIGetPixelSize has failed !");
  // Camera 1 keeps the mode count of 1 from its first description, so mode 1 is still accepted.
  EXPECT_EQ(Ok(u"GetClockModes", {u"CCD#=1", u"ClockMode=1"}).Line(3), u"WidthPixels = 100");
  EXPECT_EQ(Ok(u"GetCCD_infos", {u"CCD#=2"}).Line(1), u"FAILED");
  EXPECT_TRUE(Host().Run(u"GetClockModes", {u"CCD#=2", u"ClockMode=1"}).raised);
}

}  // namespace
}  // namespace ambrel::test
