// "CCDStatus", the command the host polls, which also collects a completed
// exposure; and "INIT_TDIMode", recognised but not supported.
#include "camera/CameraCommands.h"
#include "camera/CameraRecord.h"
#include "camera/ExposureTimer.h"
#include "protocol/NumberText.h"

namespace ambrel {

void CCDStatus(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer) {
  answer.LineCount = 2;
  TCCDStruc& record = driver.CCDRecord(ReadInteger(command, u"CCD#", 1, 2));
  // One reading is reported and decides: a completed exposure is collected
  // (it becomes Idle) and its timer goes. A timer whose worker is still in
  // a tick after the wait's limit stays held, stopped, until the next
  // command that releases it ("InitExposure", "StartReadoutCCD",
  // "CLOSE_Driver"); the status is reported all the same.
  const TCCDStatusReading seen = record.CCDStatus.Collect();
  if (seen.status == TCCDStatus::ExposureCompleted || seen.status == TCCDStatus::ExposureClosed)
    static_cast<void>(ReleaseTimerPose(record));
  SetAnswerLine(answer, 2, StatusText(seen.status));
  if (seen.status == TCCDStatus::ReadoutInProgress) {
    answer.LineCount = 3;
    TNumberText progression;
    SetAnswerLine(answer, 3, {u"ReadoutProgression = ", IntToText(seen.progression, progression)});
  }
  SetAnswerLine(answer, 1, u"SUCCES");
}

void ReportCCDStatus(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer) {
  answer.LineCount = 2;
  const TCCDStruc& record = driver.CCDRecord(ReadInteger(command, u"CCD#", 1, 2));
  const TCCDStatusReading seen = record.CCDStatus.Reading();
  SetAnswerLine(answer, 2, StatusText(seen.status));
  if (seen.status == TCCDStatus::ReadoutInProgress) {
    answer.LineCount = 3;
    TNumberText progression;
    SetAnswerLine(answer, 3, {u"ReadoutProgression = ", IntToText(seen.progression, progression)});
  }
  SetAnswerLine(answer, 1, u"SUCCES");
}

void INIT_TDIMode(CameraDriver&, const TCCDCommandStruc&, TCCDAnswerStruc&) {}

}  // namespace ambrel
