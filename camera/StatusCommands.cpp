// "CCDStatus", the command the host polls, which also collects a completed
// exposure; and "INIT_TDIMode", recognised but not supported.
#include "camera/CameraCommands.h"
#include "camera/CameraRecord.h"
#include "camera/ExposureTimer.h"
#include "protocol/NumberText.h"

namespace ambrel {

namespace {

// The answer of "CCDStatus": the status, and during a readout its progress.
void AnswerStatus(TCCDAnswerStruc& answer, const TCCDStatusReading& seen) {
  answer.LineCount = 2;
  SetAnswerLine(answer, 2, StatusText(seen.status));
  if (seen.status == TCCDStatus::ReadoutInProgress) {
    answer.LineCount = 3;
    TNumberText progression;
    SetAnswerLine(answer, 3, {u"ReadoutProgression = ", IntToText(seen.progression, progression)});
  }
  SetAnswerLine(answer, 1, u"SUCCES");
}

}  // namespace

void CCDStatus(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer) {
  answer.LineCount = 2;  // before the parameter is read, as a failing read leaves it
  TCCDStruc& record = driver.CCDRecord(ReadInteger(command, u"CCD#", 1, 2));
  // One reading is reported and decides: a completed exposure is collected
  // (it becomes Idle) and its timer goes. A timer whose worker is still in
  // a tick after the wait's limit stays held, stopped, until the next
  // command that releases it ("InitExposure", "StartReadoutCCD",
  // "CLOSE_Driver"); the status is reported all the same.
  const TCCDStatusReading seen = record.CCDStatus.Collect();
  if (seen.status == TCCDStatus::ExposureCompleted || seen.status == TCCDStatus::ExposureClosed)
    static_cast<void>(ReleaseTimerPose(record));
  AnswerStatus(answer, seen);
}

void ReportCCDStatus(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer) {
  answer.LineCount = 2;  // before the parameter is read, as a failing read leaves it
  const TCCDStruc& record = driver.CCDRecord(ReadInteger(command, u"CCD#", 1, 2));
  const TCCDStatusReading seen = record.CCDStatus.Reading();
  AnswerStatus(answer, seen);
}

void INIT_TDIMode(CameraDriver&, const TCCDCommandStruc&, TCCDAnswerStruc&) {}

}  // namespace ambrel
