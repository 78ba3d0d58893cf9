// The camera commands of the protocol. Each runs on the host's calling
// thread, inside AskForExecuteCCDCommand, after the default answer has been
// written; each overwrites only the answer lines its command defines.
#pragma once

#include "protocol/KeywordReader.h"

namespace ambrel {

void OPEN_Driver(const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void CLOSE_Driver(const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void GetCCD_infos(const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void GetClockModes(const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void InitExposure(const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void AbortExposure(const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void StartReadoutCCD(const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void GetCCD_tempe(const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void SetCCD_tempe(const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void Control_OPENCLOSE_Shutter(const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void CCDStatus(const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
// "CCDStatus" answered as the status stands, without collecting a completed
// exposure: for a call that arrives while another command is in progress.
void ReportCCDStatus(const TCCDCommandStruc& command, TCCDAnswerStruc& answer);
void INIT_TDIMode(const TCCDCommandStruc& command, TCCDAnswerStruc& answer);

}  // namespace ambrel
