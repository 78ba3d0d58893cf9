#include "plugin/Plugin.h"

#include "lang/LanguageSwitch.h"
#include "platform/Exceptions.h"
#include "platform/FloatingPoint.h"
#include "platform/HostFailure.h"
#include "platform/RuntimeText.h"
#include "platform/TextConversion.h"
#include "platform/Threads.h"
#include "plugin/Dispatcher.h"
#include "protocol/Records.h"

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
  try {
    const CallGate::Passage passage(gate_, u"ReturnDLLinfos");
    const platform::FloatingPointScope floatingPoint;
    CopyInfoText(infoTexts_.description.get(), kInfoTextLength, u"Plugin CCD camera");
    CopyInfoText(infoTexts_.author.get(), kInfoTextLength, u"K.Vormadel");
    CopyInfoText(infoTexts_.name.get(), kInfoTextLength, u"Ambrel");
    CopyInfoText(infoTexts_.version.get(), kInfoTextLength, u"1.10 FLI Library");
    CopyInfoText(infoTexts_.date.get(), kInfoTextLength, u"Oct, 2st 2010");
    dllInfo_.DescriptionDLL = infoTexts_.description.get();
    dllInfo_.TypeDLL = 200;
    dllInfo_.AuthorDLL = infoTexts_.author.get();
    dllInfo_.NameDLL = infoTexts_.name.get();
    dllInfo_.VersionDLL = infoTexts_.version.get();
    dllInfo_.DateDLL = infoTexts_.date.get();
    *info = dllInfo_;
  } catch (...) {
  }
}

namespace {

// Raised when not even the message can be kept.
const char16_t kNoMemoryForMessage[] = u"DLL Error : out of memory";

// The message of the exception being handled.
std::u16string FailureText() {
  try {
    throw;
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::bad_alloc&) {
    return RuntimeMessage(RuntimeText::OutOfMemory);
  } catch (const std::exception& e) {
    return Widen(e.what());
  } catch (...) {
    return u"DLL Error : unexpected failure";
  }
}

}  // namespace

__attribute__((noinline)) const char16_t* Plugin::RunCommand(const TCCDCommandStruc& command,
                                                             TCCDAnswerStruc& answer) noexcept {
  const uint32_t thread = platform::CurrentThreadId();
  try {
    lastFailureMessages_.Forget(thread);
    try {
      // The floating-point scope lies inside the gate: one call at a time
      // holds one (see FloatingPointScope).
      const CallGate::Passage passage(gate_, CommandLine(command, 1));
      const platform::FloatingPointScope floatingPoint;
      if (passage.Nested())
        ExecuteNestedCommand(camera_, command, answer, passage.CommandInProgress());
      else
        ExecuteCommand(camera_, command, answer);
      return nullptr;
    } catch (...) {
      return lastFailureMessages_.Keep(thread, FailureText());
    }
  } catch (...) {
    return kNoMemoryForMessage;
  }
}

void Plugin::AskForExecuteCCDCommand(const TCCDCommandStruc* command, TCCDAnswerStruc* answer) {
  if (!command || !answer) return;
  // Nothing of the plug-in lives on this frame: the failure is the last act.
  if (const char16_t* failure = RunCommand(*command, *answer)) platform::RaiseHostFailure(failure);
}

// A nested switch (from a message dispatched while a call waits) would pull
// the resource module from under the call in progress: nothing is switched.
uint32_t Plugin::ActivateLang_DLL(uint32_t language) {
  try {
    const CallGate::Passage passage(gate_, u"ActivateLang_DLL");
    const platform::FloatingPointScope floatingPoint;
    if (passage.Nested()) return 0;
    return SwitchLanguageModule(language);
  } catch (...) {
    return 0;
  }
}

}  // namespace ambrel
