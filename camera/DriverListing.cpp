// "GetDriverCCD_DLLinfos": loads the vendor library, finds the first
// attached camera, opens the setup key and offers the setup parameter. It
// keeps the device name and the setup key for "OPEN_Driver". Host's calling
// thread.
#include "camera/CameraCommands.h"
#include "camera/VendorFaults.h"

#include "platform/Exceptions.h"
#include "platform/TextConversion.h"
#include "protocol/Records.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace ambrel {

namespace {

constexpr size_t kMaxDeviceNameLength = 249;
const char16_t kRegistryFailureText[] = u"Unable to read/create registry FLI parameters !";

std::u16string SetupParameterLine(bool highSpeed) {
  return std::u16string(u"ParamSetup1=#High speed readout (if available)#BOOL#") +
         (highSpeed ? u"TRUE#" : u"FALSE#");
}

// Lists the attached cameras and keeps the name of the first one. Returns
// false, with the failure answered, when the library refuses.
bool ListFirstCamera(CameraDriver& driver, TCCDAnswerStruc& answer, bool& found) {
  const auto list = driver.LookUpFli<Fli::FLIList>();
  const auto freeList = driver.LookUpFli<Fli::FLIFreeList>();
  // A list that could not be freed again is never asked for.
  if (!list || !freeList) {
    AnswerFliFailure(answer, list ? Fli::FLIFreeList : Fli::FLIList, FliFailure::NotImplemented);
    return false;
  }
  char** names = nullptr;
  if (list(kFliDomainUsbCamera, &names) != 0) {
    AnswerFliFailure(answer, Fli::FLIList, FliFailure::Failed);
    return false;
  }
  found = names && names[0];
  if (found) {
    const std::string_view entry(names[0]);
    driver.DevNameFLI = std::string(entry.substr(0, std::min(entry.find(';'), kMaxDeviceNameLength)));
  }
  if (freeList(names) != 0) {
    AnswerFliFailure(answer, Fli::FLIFreeList, FliFailure::Failed);
    return false;
  }
  return true;
}

// Whether the stored choice "Param1" is the text "Yes" (case-sensitive); a
// missing value is not. A value that cannot be read as text (one of another
// type, say) is a failure of the setup key like one that cannot be opened,
// and is raised with the same message; the key stays kept for "OPEN_Driver".
bool StoredChoiceIsYes(const platform::SettingsKey& setup) {
  try {
    return setup.ReadText(u"Param1").value_or(u"") == u"Yes";
  } catch (const ERegistryException&) {
    throw ERegistryException(kRegistryFailureText);
  }
}

}  // namespace

void GetDriverCCD_DLLinfos(CameraDriver& driver, const TCCDCommandStruc&, TCCDAnswerStruc& answer) {
  // Every call adds one load of the library; "CLOSE_Driver" releases one. A
  // failed load keeps the handle of an earlier one, so that it can still be
  // released.
  // A library that is there but cannot be loaded (a 64-bit build, a damaged
  // file) is answered like an absent one, with the system's reason after
  // the text.
  std::u16string reason;
  if (const platform::LibraryHandle library = platform::LoadLibraryByName(u"libfli.dll", reason)) {
    driver.HLibFLI = library;
  } else {
    AnswerFailure(answer, u"-> \"libfli.dll\" : not found ! (" + reason + u")");
    SetAnswerLine(answer, 3, u"125");
    return;
  }

  const auto getLibVersion = driver.LookUpFli<Fli::FLIGetLibVersion>();
  if (!getLibVersion) {
    AnswerFliFailure(answer, Fli::FLIGetLibVersion, FliFailure::NotImplemented);
    return;
  }
  {
    std::vector<char> version(kFliTextBufferSize, '\0');
    if (getLibVersion(version.data(), kFliTextBufferSize) != 0) {
      AnswerFliFailure(answer, Fli::FLIGetLibVersion, FliFailure::Failed);
      return;
    }
  }

  bool cameraFound = false;
  if (!ListFirstCamera(driver, answer, cameraFound)) return;

  // The setup key replaces the one an earlier listing opened.
  driver.RegistrySetup.reset();
  driver.RegistrySetup = platform::SettingsKey::OpenOrCreate(kSetupKeyPath);
  if (!driver.RegistrySetup) throw ERegistryException(kRegistryFailureText);
  const bool highSpeed = StoredChoiceIsYes(*driver.RegistrySetup);

  if (cameraFound) {
    SetAnswerLine(answer, 1, u"SUCCES");
    SetAnswerLine(answer, 2, u"VersionDLL=1.10 FLI Library");
    SetAnswerLine(answer, 3, u"SignatureDLL=0x" + IntToHex(kSignatureDLL, 8));
    SetAnswerLine(answer, 4, u"Camera_ID= 45");
    SetAnswerLine(answer, 5, u"NbreParamSetup=1");
    SetAnswerLine(answer, 6, SetupParameterLine(highSpeed));
    SetAnswerLine(answer, 7, u"SystemName= " + Widen(driver.DevNameFLI));
    answer.LineCount = 7;
  } else {
    SetAnswerLine(answer, 1, u"SUCCES");
    SetAnswerLine(answer, 2, u"Warning : No FLI system attached!");
    SetAnswerLine(answer, 3, u"SystemName= FLI camera");
    SetAnswerLine(answer, 4, u"NbreParamSetup=1");
    SetAnswerLine(answer, 5, SetupParameterLine(highSpeed));
    answer.LineCount = 5;
  }
}

}  // namespace ambrel
