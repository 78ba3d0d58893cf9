#include "support/UnwindingHost.h"

#include "hostkit/ProcessCounters.h"
#include "support/TestHost.h"

#include "platform/HostFailure.h"

#include <optional>

#ifdef _WIN32
#include <windows.h>
#endif

namespace ambrel::test {

namespace {

constexpr int kAnswerLines = 24;
constexpr size_t kLineCapacity = kAnswerLineCapacity;

#ifdef _WIN32
// The landing of the call in progress: where the handler jumps to, and the
// head of the structured-exception chain at the call.
void* gLanding[5];
void* gChainHead = nullptr;
bool gArmed = false;
std::u16string* gMessage = nullptr;

void* ChainHead() {
  void* head = nullptr;
  __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
  return head;
}

LONG CALLBACK UnwindToTheCall(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (!gArmed || record->ExceptionCode != platform::kHostFailureExceptionCode) return EXCEPTION_CONTINUE_SEARCH;
  gArmed = false;
  if (gMessage != nullptr && record->NumberParameters >= 1 && record->ExceptionInformation[0] != 0)
    *gMessage = reinterpret_cast<const char16_t*>(record->ExceptionInformation[0]);
  // What an unwinding host's handler leaves: the chain as at its try, the
  // stack as at its try; the frames in between are abandoned.
  __asm__ __volatile__("movl %0, %%fs:0" : : "r"(gChainHead) : "memory");
  __builtin_longjmp(gLanding, 1);
}
#endif

}  // namespace

UnwindingHost::UnwindingHost()
    : host_(hostkit::PluginHost::DefaultPluginPath()), answer_(kAnswerLines, kLineCapacity) {
#ifdef _WIN32
  // Installed after the host kit's own catcher, so it is asked first.
  handler_ = AddVectoredExceptionHandler(1, UnwindToTheCall);
#endif
}

UnwindingHost::~UnwindingHost() {
#ifdef _WIN32
  if (handler_) RemoveVectoredExceptionHandler(handler_);
#endif
}

bool UnwindingHost::Run(const std::vector<std::u16string>& lines, std::u16string* message) {
  const hostkit::CommandRecord record(
      std::vector<std::optional<std::u16string>>(lines.begin(), lines.end()));
  const TCCDCommandStruc* command = record.Get();
  TCCDAnswerStruc* answer = answer_.Get();
  const AskForExecuteCCDCommandFunction ask = host_.AskFunction();
#ifdef _WIN32
  gMessage = message;
  gChainHead = ChainHead();
  gArmed = true;
  if (__builtin_setjmp(gLanding) == 0) {
    ask(command, answer);
    gArmed = false;
    return false;
  }
  return true;
#else
  try {
    ask(command, answer);
    return false;
  } catch (const platform::HostFailure& failure) {
    if (message != nullptr) *message = failure.message;
    return true;
  }
#endif
}

size_t UnwindingHost::PrivateBytes() { return static_cast<size_t>(hostkit::PrivateBytes()); }

}  // namespace ambrel::test
