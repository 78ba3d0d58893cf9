// "OPEN_Driver" and "CLOSE_Driver": opening the listed camera in the readout
// mode the user's high-speed choice asks for, and closing it again.
#include "camera/CameraCommands.h"
#include "camera/CameraModes.h"
#include "camera/ExposureTimer.h"
#include "platform/SystemCodePage.h"
#include "platform/TextConversion.h"

#include <vector>

namespace ambrel {

namespace {

// More modes than a camera can have: a library that never reports the end of
// its list cannot hold the command for ever.
constexpr int32_t kMaxCameraModes = 1000;

template <Fli F>
int32_t ReadRevision(const CameraDriver& driver) {
  int32_t revision = 0;
  if (const auto get = driver.LookUpFli<F>()) get(driver.DevFLI.load(), &revision);
  return revision;
}

// The camera's mode names, in index order, each also recorded in the setup
// key as "Mode_<n>".
std::vector<std::u16string> ReadCameraModes(CameraDriver& driver,
                                            TFLIGetCameraModeString getModeString) {
  std::vector<std::u16string> names;
  for (int32_t n = 0; n < kMaxCameraModes; ++n) {
    char buffer[kFliTextBufferSize] = {};
    if (getModeString(driver.DevFLI.load(), n, buffer, kFliTextBufferSize) != 0) break;
    buffer[kFliTextBufferSize - 1] = '\0';
    const std::u16string name = platform::FromSystemCodePage(buffer);
    driver.RegistrySetup->WriteText(u"Mode_" + IntToStr(n), name);
    names.push_back(name);
  }
  return names;
}

void SetReadoutMode(CameraDriver& driver, bool highSpeed) {
  platform::SettingsKey& setup = *driver.RegistrySetup;
  const auto getModeString = driver.LookUpFli<Fli::FLIGetCameraModeString>();
  const auto getMode = driver.LookUpFli<Fli::FLIGetCameraMode>();
  const auto setMode = driver.LookUpFli<Fli::FLISetCameraMode>();
  if (!getModeString || !getMode || !setMode) {
    setup.WriteText(u"HighSpeedMode_requested", u"-Not supported in DLL-");
    return;
  }
  const std::vector<std::u16string> names = ReadCameraModes(driver, getModeString);
  setup.WriteText(u"HighSpeedMode_requested", highSpeed ? u"Yes" : u"No");
  const int choice = ChooseCameraMode(names, highSpeed);
  if (choice < 0) {
    setup.WriteInteger(u"SpeedMode_Index", -1);
    return;
  }
  if (setMode(driver.DevFLI.load(), choice) != 0) {
    throw Exception((highSpeed ? u"FLI camera -> Highspeed readout mode enable has failed : "
                               : u"FLI camera -> Low speed readout mode enable has failed : ") +
                    IntToStr(choice));
  }
  setup.WriteInteger(u"SpeedMode_Index", choice);
}

}  // namespace

void OPEN_Driver(CameraDriver& driver, const TCCDCommandStruc& command, TCCDAnswerStruc& answer) {
  const bool highSpeed = ReadBoolean(command, u"ParamSetup1");
  // Without a listing there is no library or setup key to use.
  if (!driver.HLibFLI.load() || !driver.RegistrySetup) {
    AnswerFailure(answer, u" Call to FLIOpen has failed (no FLI camera listed, "
                          u"GetDriverCCD_DLLinfos first) !");
    return;
  }
  driver.RegistrySetup->WriteText(u"param1_", u"Enable High speed mode");
  driver.RegistrySetup->WriteText(u"Param1", highSpeed ? u"Yes" : u"No");
  // No listing has found a camera: there is no name to open.
  if (driver.DevNameFLI.empty()) {
    AnswerFliFailure(answer, Fli::FLIOpen, FliFailure::Failed);
    return;
  }

  const auto open = driver.LookUpFli<Fli::FLIOpen>();
  if (!open) {
    AnswerFliFailure(answer, Fli::FLIOpen, FliFailure::NotImplemented);
    return;
  }
  std::vector<char> name(driver.DevNameFLI.begin(), driver.DevNameFLI.end());
  name.push_back('\0');
  flidev_t device = 0;
  // A failed open leaves the camera opened before as it was.
  if (open(&device, name.data(), kFliDomainUsbCamera) != 0) {
    AnswerFliFailure(answer, Fli::FLIOpen, FliFailure::Failed);
    return;
  }
  driver.DevFLI = device;
  driver.CameraOpen = true;

  const int32_t hardware = ReadRevision<Fli::FLIGetHWRevision>(driver);
  const int32_t firmware = ReadRevision<Fli::FLIGetFWRevision>(driver);
  SetReadoutMode(driver, highSpeed);

  SetAnswerLine(answer, 1, u"SUCCES");
  SetAnswerLine(answer, 2, u"CCDDrivenAmount = 1");
  SetAnswerLine(answer, 3, u"SystemName = FLICCD_USB");
  SetAnswerLine(answer, 4, u"Hardware revision = " + IntToStr(hardware));
  SetAnswerLine(answer, 5, u"Firmware revision = " + IntToStr(firmware));
  answer.LineCount = 5;
}

// Nothing may use the device or the library once they are gone: the
// exposure timers and the readouts end first. A worker still running after
// the wait's limit keeps both: the driver stays open, and a later
// "CLOSE_Driver" finishes the job.
void CLOSE_Driver(CameraDriver& driver, const TCCDCommandStruc&, TCCDAnswerStruc& answer) {
  driver.RegistrySetup.reset();
  if (!driver.StopExposureTimers()) {
    AnswerFailure(answer, u" -> exposure timer still running, driver not closed !");
    return;
  }
  // The exposures end here, whatever the closing then gives.
  for (TCCDStruc& record : driver.CCDArray) record.CCDStatus.DriverClosed();
  if (!driver.WaitForReadouts()) {
    AnswerFailure(answer, u" -> readout still running, driver not closed !");
    return;
  }

  const platform::LibraryHandle library = driver.HLibFLI.load();
  if (library && driver.CameraOpen) {
    const auto close = driver.LookUpFli<Fli::FLIClose>();
    if (!close) {
      AnswerFliFailure(answer, Fli::FLIClose, FliFailure::NotImplemented);
      return;
    }
    if (close(driver.DevFLI.load()) != 0) {
      AnswerFliFailure(answer, Fli::FLIClose, FliFailure::Failed);
      return;
    }
    driver.CameraOpen = false;
  }
  if (library) {
    driver.HLibFLI = nullptr;
    platform::ReleaseLibrary(library);
  }
  SetAnswerLine(answer, 1, u"SUCCES");
  answer.LineCount = 1;
}

}  // namespace ambrel
