#include "ambrel/Ambrel.h"
#include "lang/LanguageSwitch.h"
#include "platform/Exceptions.h"
#include "platform/FloatingPoint.h"
#include "platform/HostFailure.h"
#include "platform/Threads.h"
#include "platform/RuntimeText.h"
#include "platform/TextConversion.h"
#include "plugin/CallGate.h"
#include "plugin/Dispatcher.h"
#include "plugin/FailureMessages.h"
#include "protocol/Records.h"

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

void FillDLLInfo(TDLLInfoStruc& info) {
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
  info = DLLInfo;
}

// One call in the plug-in at a time; nested calls recognised.
CallGate Gate;
// The message of the last failure that left AskForExecuteCCDCommand, per
// thread; valid until that thread's next call.
FailureMessages LastFailureMessages;

// Raised when not even the message can be kept.
const char16_t kNoMemoryForMessage[] = u"DLL Error : out of memory";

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

// The whole call but the raising of its failure: the gate, the host's
// floating-point environment and every object of the call are left before
// this returns, so that a host that catches the failure by unwinding (which
// runs no destructor of the plug-in's frames) leaves nothing behind. The
// result is the message to raise, kept per thread, or null.
__attribute__((noinline)) const char16_t* RunCommand(const TCCDCommandStruc& command,
                                                     TCCDAnswerStruc& answer) noexcept {
  const uint32_t thread = platform::CurrentThreadId();
  try {
    const platform::FloatingPointScope floatingPoint;
    LastFailureMessages.Forget(thread);
    try {
      const CallGate::Passage passage(Gate, CommandLine(command, 1));
      if (passage.Nested())
        ExecuteNestedCommand(command, answer, passage.CommandInProgress());
      else
        ExecuteCommand(command, answer);
      return nullptr;
    } catch (...) {
      return LastFailureMessages.Keep(thread, FailureText());
    }
  } catch (...) {
    return kNoMemoryForMessage;
  }
}

}  // namespace

}  // namespace ambrel

using namespace ambrel;


extern "C" void AMBREL_EXPORT_CALL ReturnDLLinfos(TDLLInfoStruc* info) {
  if (!info) return;
  try {
    const platform::FloatingPointScope floatingPoint;
    const CallGate::Passage passage(Gate, u"ReturnDLLinfos");
    FillDLLInfo(*info);
  } catch (...) {
  }
}


extern "C" void AMBREL_EXPORT_CALL AskForExecuteCCDCommand(const TCCDCommandStruc* command,
                                                           TCCDAnswerStruc* answer) {
  if (!command || !answer) return;
  // Nothing of the plug-in lives on this frame: the failure is the last act.
  if (const char16_t* failure = RunCommand(*command, *answer)) platform::RaiseHostFailure(failure);
}

// A nested switch (from a message dispatched while a call waits) would pull
// the resource module from under the call in progress: nothing is switched.
extern "C" uint32_t AMBREL_EXPORT_CALL ActivateLang_DLL(uint32_t language) {
  try {
    const platform::FloatingPointScope floatingPoint;
    const CallGate::Passage passage(Gate, u"ActivateLang_DLL");
    if (passage.Nested()) return 0;
    return SwitchLanguageModule(language);
  } catch (...) {
    return 0;
  }
}
