#include "camera/DriverListing.h"

#include "camera/VendorLibrary.h"
#include "platform/Exceptions.h"
#include "platform/TextConversion.h"
#include "protocol/Records.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace ambrel {

std::string DevNameFLI;
std::unique_ptr<platform::SettingsKey> RegistrySetup;

namespace {

constexpr size_t kMaxDeviceNameLength = 249;

std::u16string SetupParameterLine(bool highSpeed) {
  return std::u16string(u"ParamSetup1=#High speed readout (if available)#BOOL#") +
         (highSpeed ? u"TRUE#" : u"FALSE#");
}

// Lists the attached cameras and keeps the name of the first one. Returns
// false, with the failure answered, when the library refuses.
bool ListFirstCamera(TCCDAnswerStruc& answer, bool& found) {
  const auto list = LookUpFli<TFLIList>("FLIList");
  const auto freeList = LookUpFli<TFLIFreeList>("FLIFreeList");
  // A list that could not be freed again is never asked for.
  if (!list || !freeList) {
    AnswerFailure(answer, ProcNotImplementedText(list ? "FLIFreeList" : "FLIList"));
    return false;
  }
  char** names = nullptr;
  if (list(kFliDomainUsbCamera, &names) != 0) {
    AnswerFailure(answer, u" call to FLIList has failed !");
    return false;
  }
  found = names && names[0];
  if (found) {
    const std::string_view entry(names[0]);
    DevNameFLI = std::string(entry.substr(0, std::min(entry.find(';'), kMaxDeviceNameLength)));
  }
  if (freeList(names) != 0) {
    AnswerFailure(answer, u" call to FLIFreeList has failed !");
    return false;
  }
  return true;
}

}  // namespace

void GetDriverCCD_DLLinfos(const TCCDCommandStruc&, TCCDAnswerStruc& answer) {
  // Every call adds one load of the library; "CLOSE_Driver" releases one. A
  // failed load keeps the handle of an earlier one, so that it can still be
  // released.
  if (const platform::LibraryHandle library = platform::LoadLibraryByName(u"libfli.dll")) {
    HLibFLI = library;
  } else {
    AnswerFailure(answer, u"-> \"libfli.dll\" : not found !");
    SetAnswerLine(answer, 3, u"125");
    return;
  }

  const auto getLibVersion = LookUpFli<TFLIGetLibVersion>("FLIGetLibVersion");
  if (!getLibVersion) {
    AnswerFailure(answer, u" FLIGetLibVersion proc not implemented in DLL!");
    return;
  }
  {
    std::vector<char> version(kFliTextBufferSize, '\0');
    if (getLibVersion(version.data(), kFliTextBufferSize) != 0) {
      AnswerFailure(answer, u" call to FLIGetLibVersion has failed !");
      return;
    }
  }

  bool cameraFound = false;
  if (!ListFirstCamera(answer, cameraFound)) return;

  // The setup key replaces the one an earlier listing opened.
  RegistrySetup.reset();
  RegistrySetup = platform::SettingsKey::OpenOrCreate(u"\\Software\\FLI_Cam\\Setup\\");
  if (!RegistrySetup) throw ERegistryException(u"Unable to read/create registry FLI parameters !");
  const bool highSpeed = RegistrySetup->ReadText(u"Param1").value_or(u"") == u"Yes";

  if (cameraFound) {
    SetAnswerLine(answer, 1, u"SUCCES");
    SetAnswerLine(answer, 2, u"VersionDLL=1.10 FLI Library");
    SetAnswerLine(answer, 3, u"SignatureDLL=0x" + IntToHex(kSignatureDLL, 8));
    SetAnswerLine(answer, 4, u"Camera_ID= 45");
    SetAnswerLine(answer, 5, u"NbreParamSetup=1");
    SetAnswerLine(answer, 6, SetupParameterLine(highSpeed));
    SetAnswerLine(answer, 7, u"SystemName= " + Widen(DevNameFLI));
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
