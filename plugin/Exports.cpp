#include "ambrel/Ambrel.h"
#include "lang/LanguageSwitch.h"
#include "platform/Exceptions.h"
#include "platform/HostFailure.h"
#include "platform/RuntimeText.h"
#include "platform/TextConversion.h"
#include "plugin/Dispatcher.h"

#include <algorithm>
#include <memory>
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

void CopyInfoText(char16_t* buffer, std::u16string_view text) {
  const size_t length = std::min(text.size(), kInfoTextLength - 1);
  text.copy(buffer, length);
  buffer[length] = u'\0';
}

// The message of the last failure that left AskForExecuteCCDCommand; valid
// until the next call.
std::u16string LastFailureMessage;

}  // namespace

}  // namespace ambrel

using namespace ambrel;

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
  platform::RaiseHostFailure(LastFailureMessage.c_str());
}

extern "C" uint32_t AMBREL_EXPORT_CALL ActivateLang_DLL(uint32_t language) {
  try {
    return SwitchLanguageModule(language);
  } catch (...) {
    return 0;
  }
}
