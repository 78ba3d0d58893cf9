// "GetCCD_infos" and "GetClockModes": what the open camera is, and its
// readout modes.
#include "camera/CameraCommands.h"
#include "camera/CameraTable.h"

namespace ambrel {

// Answers with one readout mode of a camera record. The record is chosen first, because its
// ClockModes is the upper bound passed when the mode number is read. Name, geometry and speed come
// from the stored mode, while gains, bit depth and capabilities are fixed text.
void GetClockModes(const TCCDCommandStruc& command, TCCDAnswerStruc& answer) {
  const int32_t index = ReadInteger(command, u"CCD#", 1, 2);
  TCCDStruc& record = CCDRecord(index);
  const int32_t m = ReadInteger(command, u"ClockMode", 1, record.ClockModes);
  const TClockModeStruc& mode = record.ClockMode(m);
  // A port count below 1 writes no gain line, which keeps LineCount at 14.
  const int32_t ports = mode.NumberPorts < 1 ? 0 : mode.NumberPorts;
  int line = 1;
  auto write = [&](const std::u16string& text) { SetAnswerLine(answer, line++, text); };
  write(u"SUCCES");
  write(u"ModeName = " + mode.ModeName);
  write(u"WidthPixels = " + IntToStr(mode.WidthPixels));
  write(u"HeightPixels = " + IntToStr(mode.HeightPixels));
  write(u"PixelsPrescanX = " + IntToStr(mode.PixelsPrescanX));
  write(u"PixelsPrescanY = " + IntToStr(mode.PixelsPrescanY));
  write(u"PixelsOverscanX = " + IntToStr(mode.PixelsOverscanX));
  write(u"PixelsOverscanY = " + IntToStr(mode.PixelsOverscanY));
  write(u"SpeedReadout = " + IntToStr(mode.SpeedReadout));
  write(u"NumberPorts = 1");
  for (int32_t k = 1; k <= ports; ++k) write(u"GainPort" + IntToStr(k) + u" = 10");
  write(u"BitPerPixels = 16");
  write(u"HasWindowingCaps = " + BoolToText(true));
  write(u"HasBinningCaps = " + BoolToText(true));
  write(u"AllBinningPossible = " + BoolToText(true));
  // Ten lines precede the gains and four follow, so one port gives 15.
  answer.LineCount = 14 + ports;
}

}  // namespace ambrel
