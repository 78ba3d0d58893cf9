// "OPEN_Driver" and "CLOSE_Driver": opening the listed camera in the readout
// mode the user's high-speed choice asks for, and closing it again.
#include "camera/CameraCommands.h"
#include "camera/CameraModes.h"
#include "camera/ExposureTimer.h"
#include "camera/RunningReadouts.h"
#include "camera/VendorLibrary.h"
#include "camera/DriverListing.h"
#include "platform/TextConversion.h"

#include <atomic>
#include <vector>

namespace ambrel {

namespace {

// Whether DevFLI is a handle that FLIOpen gave and FLIClose has not closed
// yet: a handle is closed at most once.
std::atomic<bool> CameraOpen{false};

// More modes than a camera can have: a library that never reports the end of
// its list cannot hold the command for ever.
constexpr int32_t kMaxCameraModes = 1000;

int32_t ReadRevision(const char* function) {
  int32_t revision = 0;
  if (const auto get = LookUpFli<TFLIGetHWRevision>(function)) get(DevFLI.load(), &revision);
  return revision;
}

// The camera's mode names, in index order, each also recorded in the setup
// key as "Mode_<n>".
std::vector<std::u16string> ReadCameraModes(TFLIGetCameraModeString getModeString) {
  std::vector<std::u16string> names;
  for (int32_t n = 0; n < kMaxCameraModes; ++n) {
    char buffer[kFliTextBufferSize] = {};
    if (getModeString(DevFLI.load(), n, buffer, kFliTextBufferSize) != 0) break;
    buffer[kFliTextBufferSize - 1] = '\0';
    const std::u16string name = Widen(buffer);
    RegistrySetup->WriteText(u"Mode_" + IntToStr(n), name);
    names.push_back(name);
  }
  return names;
}

void SetReadoutMode(bool highSpeed) {
  const auto getModeString = LookUpFli<TFLIGetCameraModeString>("FLIGetCameraModeString");
  const auto getMode = LookUpFli<TFLIGetCameraMode>("FLIGetCameraMode");
  const auto setMode = LookUpFli<TFLISetCameraMode>("FLISetCameraMode");
  if (!getModeString || !getMode || !setMode) {
    RegistrySetup->WriteText(u"HighSpeedMode_requested", u"-Not supported in DLL-");
    return;
  }
  const std::vector<std::u16string> names = ReadCameraModes(getModeString);
  RegistrySetup->WriteText(u"HighSpeedMode_requested", highSpeed ? u"Yes" : u"No");
  const int choice = ChooseCameraMode(names, highSpeed);
  if (choice < 0) {
    RegistrySetup->WriteInteger(u"SpeedMode_Index", -1);
    return;
  }
  if (setMode(DevFLI.load(), choice) != 0) {
    throw Exception((highSpeed ? u"FLI camera -> Highspeed readout mode enable has failed : "
                               : u"FLI camera -> Low speed readout mode enable has failed : ") +
                    IntToStr(choice));
  }
  RegistrySetup->WriteInteger(u"SpeedMode_Index", choice);
}

}  // namespace

void OPEN_Driver(const TCCDCommandStruc& command, TCCDAnswerStruc& answer) {
  const bool highSpeed = ReadBoolean(command, u"ParamSetup1");
  // Without a listing that found a camera there is no library, setup key or
  // device name to use.
  if (!HLibFLI.load() || !RegistrySetup || DevNameFLI.empty()) {
    AnswerFailure(answer, u" Call to FLIOpen has failed (no FLI camera listed, "
                          u"GetDriverCCD_DLLinfos first) !");
    return;
  }
  RegistrySetup->WriteText(u"param1_", u"Enable High speed mode");
  RegistrySetup->WriteText(u"Param1", highSpeed ? u"Yes" : u"No");

  const auto open = LookUpFli<TFLIOpen>("FLIOpen");
  if (!open) {
    AnswerFailure(answer, ProcNotImplementedText("FLIOpen"));
    return;
  }
  std::vector<char> name(DevNameFLI.begin(), DevNameFLI.end());
  name.push_back('\0');
  flidev_t device = 0;
  const int32_t result = open(&device, name.data(), kFliDomainUsbCamera);
  DevFLI = device;
  if (result != 0) {
    AnswerFailure(answer, u" Call to FLIOpen has failed (Camera is not likely connected) !");
    return;
  }
  CameraOpen = true;

  const int32_t hardware = ReadRevision("FLIGetHWRevision");
  const int32_t firmware = ReadRevision("FLIGetFWRevision");
  SetReadoutMode(highSpeed);

  SetAnswerLine(answer, 1, u"SUCCES");
  SetAnswerLine(answer, 2, u"CCDDrivenAmount = 1");
  SetAnswerLine(answer, 3, u"SystemName = FLICCD_USB");
  SetAnswerLine(answer, 4, u"Hardware revision = " + IntToStr(hardware));
  SetAnswerLine(answer, 5, u"Firmware revision = " + IntToStr(firmware));
  answer.LineCount = 5;
}

void CLOSE_Driver(const TCCDCommandStruc&, TCCDAnswerStruc& answer) {
  RegistrySetup.reset();
  // Nothing may use the device or the library once they are gone.
  StopExposureTimers();
  WaitForReadouts();

  const platform::LibraryHandle library = HLibFLI.load();
  if (library && CameraOpen) {
    const auto close = LookUpFli<TFLIClose>("FLIClose");
    if (!close) {
      AnswerFailure(answer, ProcNotImplementedText("FLIClose"));
      return;
    }
    if (close(DevFLI.load()) != 0) {
      AnswerFailure(answer, u" call to FLICLOSE has failed !");
      return;
    }
    CameraOpen = false;
  }
  if (library) {
    HLibFLI = nullptr;
    platform::ReleaseLibrary(library);
  }
  SetAnswerLine(answer, 1, u"SUCCES");
  answer.LineCount = 1;
}

}  // namespace ambrel
