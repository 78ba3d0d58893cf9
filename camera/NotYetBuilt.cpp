// Commands whose implementation has not landed yet keep the default answer.
#include "camera/CameraCommands.h"

namespace ambrel {

void GetCCD_infos(const TCCDCommandStruc&, TCCDAnswerStruc&) {}
void InitExposure(const TCCDCommandStruc&, TCCDAnswerStruc&) {}
void AbortExposure(const TCCDCommandStruc&, TCCDAnswerStruc&) {}
void StartReadoutCCD(const TCCDCommandStruc&, TCCDAnswerStruc&) {}
void GetCCD_tempe(const TCCDCommandStruc&, TCCDAnswerStruc&) {}
void SetCCD_tempe(const TCCDCommandStruc&, TCCDAnswerStruc&) {}
void Control_OPENCLOSE_Shutter(const TCCDCommandStruc&, TCCDAnswerStruc&) {}
void CCDStatus(const TCCDCommandStruc&, TCCDAnswerStruc&) {}
void INIT_TDIMode(const TCCDCommandStruc&, TCCDAnswerStruc&) {}

}  // namespace ambrel


#include "camera/CameraWork.h"
namespace ambrel {
void StopExposureTimers() {}
void WaitForReadouts() {}
}  // namespace ambrel
