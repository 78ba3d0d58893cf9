// "CCDStatus", the command the host polls, which also collects a completed
// exposure; and "INIT_TDIMode", recognised but not supported.
#include "camera/CameraCommands.h"
#include "camera/CameraRecord.h"
#include "camera/ExposureTimer.h"
#include "platform/TextConversion.h"

namespace ambrel {

void CCDStatus(const TCCDCommandStruc& command, TCCDAnswerStruc& answer) {
  answer.LineCount = 2;
  TCCDStruc& record = CCDRecord(ReadInteger(command, u"CCD#", 1, 2));
  // One reading decides and is reported: a tick that completes the
  // exposure after it is collected by the next poll, never reported before.
  const TCCDStatus seen = record.CCDStatus.load();
  if (seen == TCCDStatus::ExposureCompleted) {
    // Stopping waits for a tick in progress, so no tick can overwrite what
    // follows.
    ReleaseTimerPose(record);
    SetAnswerLine(answer, 2, StatusText(record.CCDStatus.load()));
    // Only the collected exposure becomes Idle: a readout that started
    // before the collection and has ended since keeps its own status.
    TCCDStatus collected = TCCDStatus::ExposureCompleted;
    record.CCDStatus.compare_exchange_strong(collected, TCCDStatus::Idle);
  } else {
    SetAnswerLine(answer, 2, StatusText(seen));
  }
  if (record.CCDStatus == TCCDStatus::ReadoutInProgress) {
    answer.LineCount = 3;
    SetAnswerLine(answer, 3,
                  u"ReadoutProgression = " + IntToStr(record.CCDStatus_READOUTProgression.load()));
  }
  SetAnswerLine(answer, 1, u"SUCCES");
}

void ReportCCDStatus(const TCCDCommandStruc& command, TCCDAnswerStruc& answer) {
  answer.LineCount = 2;
  const TCCDStruc& record = CCDRecord(ReadInteger(command, u"CCD#", 1, 2));
  const TCCDStatus seen = record.CCDStatus.load();
  SetAnswerLine(answer, 2, StatusText(seen));
  if (seen == TCCDStatus::ReadoutInProgress) {
    answer.LineCount = 3;
    SetAnswerLine(answer, 3,
                  u"ReadoutProgression = " + IntToStr(record.CCDStatus_READOUTProgression.load()));
  }
  SetAnswerLine(answer, 1, u"SUCCES");
}

void INIT_TDIMode(const TCCDCommandStruc&, TCCDAnswerStruc&) {}

}  // namespace ambrel
