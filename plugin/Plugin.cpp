#include "plugin/Plugin.h"

#include "lang/LanguageSwitch.h"
#include "platform/Exceptions.h"
#include "platform/HostFailure.h"
#include "platform/RuntimeText.h"
#include "platform/TextConversion.h"
#include "plugin/Dispatcher.h"

#include <algorithm>
#include <new>

namespace ambrel {

namespace {

void CopyInfoText(char16_t* buffer, size_t capacity, std::u16string_view text) {
  const size_t length = std::min(text.size(), capacity - 1);
  text.copy(buffer, length);
  buffer[length] = u'\0';
}

}  // namespace

Plugin::Plugin() = default;
Plugin::~Plugin() = default;

void Plugin::ReturnDLLinfos(TDLLInfoStruc* info) {
  if (!info) return;
  CopyInfoText(InfoTexts.description.get(), kInfoTextLength, u"Plugin CCD camera");
  CopyInfoText(InfoTexts.author.get(), kInfoTextLength, u"K.Vormadel");
  CopyInfoText(InfoTexts.name.get(), kInfoTextLength, u"Ambrel");
  CopyInfoText(InfoTexts.version.get(), kInfoTextLength, u"1.10 FLI Library");
  CopyInfoText(InfoTexts.date.get(), kInfoTextLength, u"Oct, 2st 2010");
  DLLInfo.DescriptionDLL = InfoTexts.description.get();
  DLLInfo.TypeDLL = 200;
  DLLInfo.AuthorDLL = InfoTexts.author.get();
  DLLInfo.NameDLL = InfoTexts.name.get();
  DLLInfo.VersionDLL = InfoTexts.version.get();
  DLLInfo.DateDLL = InfoTexts.date.get();
  *info = DLLInfo;
}

void Plugin::AskForExecuteCCDCommand(const TCCDCommandStruc* command, TCCDAnswerStruc* answer) {
  if (!command || !answer) return;
  bool failed = false;
  std::u16string message;
  try {
    ExecuteCommand(camera_, *command, *answer);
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

uint32_t Plugin::ActivateLang_DLL(uint32_t language) {
  try {
    return SwitchLanguageModule(language);
  } catch (...) {
    return 0;
  }
}

}  // namespace ambrel
