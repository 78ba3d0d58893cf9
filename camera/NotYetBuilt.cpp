// Commands whose implementation has not landed yet keep the default answer.
#include "camera/CameraCommands.h"

namespace ambrel {

void StartReadoutCCD(const TCCDCommandStruc&, TCCDAnswerStruc&) {}

}  // namespace ambrel


#include "camera/CameraWork.h"
namespace ambrel {
void WaitForReadouts() {}
}  // namespace ambrel
