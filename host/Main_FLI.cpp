#include "host/Main_FLI.h"

#include "camera/CameraCommands.h"
#include "camera/FliLibrary.h"
#include "lang/InitLang_FLIcam.h"
#include "platform/HostFailure.h"

#include <algorithm>
#include <new>
#include <vector>

namespace ambrel {

namespace {

// The five identification texts live in buffers of 80 UTF-16 units that
// exist from load to unload; the host receives pointers into them.
constexpr size_t kInfoTextLength = 80;

struct TDLLInfoTexts {
  std::unique_ptr<char16_t[]> description{new char16_t[kInfoTextLength]()};
  std::unique_ptr<char16_t[]> author{new char16_t[kInfoTextLength]()};
  std::unique_ptr<char16_t[]> name{new char16_t[kInfoTextLength]()};
  std::unique_ptr<char16_t[]> version{new char16_t[kInfoTextLength]()};
  std::unique_ptr<char16_t[]> date{new char16_t[kInfoTextLength]()};
};

TDLLInfoTexts InfoTexts;
TDLLInfoStruc DLLInfo{};

// `buffer` must hold kInfoTextLength units. A longer text is cut to 79 units so that the
// terminator still fits.
void CopyInfoText(char16_t* buffer, std::u16string_view text) {
  const size_t length = std::min(text.size(), kInfoTextLength - 1);
  text.copy(buffer, length);
  buffer[length] = u'\0';
}

// The message of the last failure that left AskForExecuteCCDCommand; valid
// until the next call.
std::u16string LastFailureMessage;

using CommandFunction = void (*)(const TCCDCommandStruc&, TCCDAnswerStruc&);

struct CommandEntry {
  std::u16string_view name;
  CommandFunction run;
};

// Compared in this order, exactly: case-sensitive, whole text, no trimming.
constexpr CommandEntry kCommandTable[] = {
    {u"GetDriverCCD_DLLinfos", GetDriverCCD_DLLinfos},
    {u"OPEN_Driver", OPEN_Driver},
    {u"GetCCD_infos", GetCCD_infos},
    {u"GetClockModes", GetClockModes},
    {u"InitExposure", InitExposure},
    {u"AbortExposure", AbortExposure},
    {u"StartReadoutCCD", StartReadoutCCD},
    {u"GetCCD_tempe", GetCCD_tempe},
    {u"SetCCD_tempe", SetCCD_tempe},
    {u"Control_OPENCLOSE_Shutter", Control_OPENCLOSE_Shutter},
    {u"CLOSE_Driver", CLOSE_Driver},
    {u"CCDStatus", CCDStatus},
    {u"INIT_TDIMode", INIT_TDIMode},
};

void WriteDefaultAnswer(TCCDAnswerStruc& answer) {
  answer.LineCount = 3;
  SetAnswerLine(answer, 1, u"FAILED");
  SetAnswerLine(answer, 2, u"FAILED Command not implemented");
  SetAnswerLine(answer, 3, u"0");
}

}  // namespace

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
    // When both functions are missing, the message names FLIList.
    AnswerFailure(answer, ProcNotImplementedText(list ? "FLIFreeList" : "FLIList"));
    return false;
  }
  char** names = nullptr;
  if (list(kFliDomainUsbCamera, &names) != 0) {
    AnswerFailure(answer, u" call to FLIList has failed !");
    return false;
  }
  // A null list or a null first entry means that no camera is attached. That is a success with
  // `found` false, and DevNameFLI then keeps its earlier value.
  found = names && names[0];
  if (found) {
    const std::string_view entry(names[0]);
    // The name ends at the first semicolon: "dev0;Model" gives "dev0". Without one, find returns
    // npos and the 249-character limit applies. The text is copied because `entry` points into the
    // list that is freed next.
    DevNameFLI = std::string(entry.substr(0, std::min(entry.find(';'), kMaxDeviceNameLength)));
  }
  // Runs whether or not a camera was found. If it fails, the command answers a failure although
  // DevNameFLI may already hold the new name.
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
    // Only the return code counts here: the text is dropped, and the version line in the answer is
    // a fixed one.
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
  // Unlike the failures above, this one leaves as an exception, so the host gets a raised failure
  // instead of a returned answer.
  if (!RegistrySetup) throw ERegistryException(u"Unable to read/create registry FLI parameters !");
  // A missing value reads as empty and so as FALSE, as does anything but the exact text "Yes".
  const bool highSpeed = RegistrySetup->ReadText(u"Param1").value_or(u"") == u"Yes";

  // Both branches report success, but the lines differ in order and number. LineCount must match
  // the lines written: seven with a camera, five without.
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

// The default answer comes first because an unknown name falls through the loop and returns with
// it unchanged. The format reset makes each command read and write numbers with a dot, whatever an
// earlier call left behind.
void ExecuteCommand(const TCCDCommandStruc& command, TCCDAnswerStruc& answer) {
  WriteDefaultAnswer(answer);
  ResetNumberFormat();
  const std::u16string_view name = CommandLine(command, 1);
  for (const CommandEntry& entry : kCommandTable) {
    if (entry.name == name) {
      entry.run(command, answer);
      return;
    }
  }
}

}  // namespace ambrel

using namespace ambrel;

// Each call writes the same texts into the same buffers, so pointers from an earlier call stay
// usable.
extern "C" void AMBREL_EXPORT_CALL ReturnDLLinfos(TDLLInfoStruc* info) {
  if (!info) return;
  CopyInfoText(InfoTexts.description.get(), u"Plugin CCD camera");
  CopyInfoText(InfoTexts.author.get(), u"K.Vormadel");
  CopyInfoText(InfoTexts.name.get(), u"Ambrel");
  CopyInfoText(InfoTexts.version.get(), u"1.10 FLI Library");
  CopyInfoText(InfoTexts.date.get(), u"Oct, 2st 2010");
  DLLInfo.DescriptionDLL = InfoTexts.description.get();
  DLLInfo.TypeDLL = 200;
  DLLInfo.AuthorDLL = InfoTexts.author.get();
  DLLInfo.NameDLL = InfoTexts.name.get();
  DLLInfo.VersionDLL = InfoTexts.version.get();
  DLLInfo.DateDLL = InfoTexts.date.get();
  *info = DLLInfo;
}

// The handlers only record the message. Raising waits until they have ended, so the caught
// exception and the command's locals are already destroyed by then.
extern "C" void AMBREL_EXPORT_CALL AskForExecuteCCDCommand(const TCCDCommandStruc* command,
                                                           TCCDAnswerStruc* answer) {
  if (!command || !answer) return;
  bool failed = false;
  std::u16string message;
  try {
    ExecuteCommand(*command, *answer);
  } catch (const Exception& e) {
    failed = true;
    message = e.Message();
  } catch (const std::bad_alloc&) {
    // bad_alloc derives from std::exception, so this handler must stand before the general one or
    // its own message would be lost.
    failed = true;
    message = RuntimeMessage(RuntimeText::OutOfMemory);
  } catch (const std::exception& e) {
    failed = true;
    message = Widen(e.what());
  } catch (...) {
    failed = true;
    message = u"DLL Error : unexpected failure";
  }
  if (!failed) return;
  // Everything of this call is cleaned up; the failure is the last act.
  LastFailureMessage.swap(message);
  // The pointer refers to the global text, not to a local, so it outlives this function's frame.
  platform::RaiseHostFailure(LastFailureMessage.c_str());
}

extern "C" uint32_t AMBREL_EXPORT_CALL ActivateLang_DLL(uint32_t language) {
  try {
    return SwitchLanguageModule(language);
  } catch (...) {
    // No exception may cross the C interface, so a failed switch is reported as 0.
    return 0;
  }
}
