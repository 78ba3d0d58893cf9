/*
 * Looks a command's name up in a fixed table and runs the function found there, on an answer
 * record that already holds a refusal, so a name that matches no row needs no branch of its own.
 * Calls nested in a waiting command bypass the table: they can read the status but start none of
 * its functions.
 */
#include "plugin/Dispatcher.h"

#include "camera/CameraCommands.h"
#include "protocol/Records.h"

#include <string_view>

namespace ambrel {

namespace {

using CommandFunction = void (*)(CameraDriver&, const TCCDCommandStruc&, TCCDAnswerStruc&);

struct CommandEntry {
  std::u16string_view name;
  CommandFunction run;
};

// Compared in this order, exactly: case-sensitive, whole text, no trimming.
constexpr CommandEntry kCommandTable[] = {
    {u"GetDriverCCD_DLLinfos", GetDriverCCD_DLLinfos},
    {u"OPEN_Driver", OPEN_Driver},
    {u"GetCCD_infos", GetCCD_infos},
    {u"GetClockModes", GetClockModes},
    {u"InitExposure", InitExposure},
    {u"AbortExposure", AbortExposure},
    {u"StartReadoutCCD", StartReadoutCCD},
    {u"GetCCD_tempe", GetCCD_tempe},
    {u"SetCCD_tempe", SetCCD_tempe},
    {u"Control_OPENCLOSE_Shutter", Control_OPENCLOSE_Shutter},
    {u"CLOSE_Driver", CLOSE_Driver},
    {u"CCDStatus", CCDStatus},
    {u"INIT_TDIMode", INIT_TDIMode},
};

void WriteDefaultAnswer(TCCDAnswerStruc& answer) {
  answer.LineCount = 3;
  SetAnswerLine(answer, 1, u"FAILED");
  SetAnswerLine(answer, 2, u"FAILED Command not implemented");
  SetAnswerLine(answer, 3, u"0");
}

}  // namespace

void ExecuteCommand(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer) {
  WriteDefaultAnswer(answer);
  const std::u16string_view name = CommandLine(command, 1);
  // An empty name equals no row, so the loop runs out and the default answer stands.
  for (const CommandEntry& entry : kCommandTable) {
    if (entry.name == name) {
      entry.run(driver, command, answer);
      return;
    }
  }
}

void ExecuteNestedCommand(CameraDriver& driver, const TCCDCommandStruc& command,
                          TCCDAnswerStruc& answer, std::u16string_view inProgress) {
  WriteDefaultAnswer(answer);
  if (CommandLine(command, 1) == u"CCDStatus") {
    ReportCCDStatus(driver, command, answer);
    return;
  }
  // With "StartReadoutCCD" in progress, a nested "InitExposure" is answered with " -> command
  // StartReadoutCCD still in progress !".
  AnswerFailure(answer, u" -> command " + std::u16string(inProgress) + u" still in progress !");
}

}  // namespace ambrel
