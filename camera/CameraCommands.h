// The camera commands of the protocol. Each runs on the host's calling
// thread, inside AskForExecuteCCDCommand, after the default answer has been
// written, on the plug-in's camera driver; each overwrites only the answer
// lines its command defines.
#pragma once

#include "protocol/KeywordReader.h"

#include "camera/CameraDriver.h"

namespace ambrel {

void GetDriverCCD_DLLinfos(CameraDriver& driver, const TCCDCommandStruc& command,
                           TCCDAnswerStruc& answer);
void OPEN_Driver(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void CLOSE_Driver(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void GetCCD_infos(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void GetClockModes(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void InitExposure(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void AbortExposure(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void StartReadoutCCD(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void GetCCD_tempe(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void SetCCD_tempe(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void Control_OPENCLOSE_Shutter(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void CCDStatus(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
// "CCDStatus" answered as the status stands, without collecting a completed
// exposure: for a call that arrives while another command is in progress.
void ReportCCDStatus(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void INIT_TDIMode(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer);

}  // namespace ambrel
