/*
 * Keeps a vectored handler registered for the object's lifetime and carries a failure from it to
 * Call in thread-local variables. The handler runs on the raising thread, inside ask; it stores
 * the message and resumes execution, so ask returns normally and Call then looks at the flag.
 * Exceptions with another code go on to the next handler.
 */
#include "hostkit/FailureCatcher.h"

#include <windows.h>

namespace ambrel::hostkit {

namespace {

// What the handler saw during the current call, on the calling thread.
thread_local bool failureRaised = false;
thread_local std::u16string failureMessage;

LONG CALLBACK CatchPluginFailure(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  if (record->ExceptionCode != kHostFailureExceptionCode) return EXCEPTION_CONTINUE_SEARCH;
  failureRaised = true;
  failureMessage.clear();
  // Without a parameter, or with a null address, the message stays empty, yet failureRaised still
  // reports the failure.
  if (record->NumberParameters >= 1 && record->ExceptionInformation[0] != 0)
    failureMessage = reinterpret_cast<const char16_t*>(record->ExceptionInformation[0]);
  // Raised continuable: the plug-in finishes its clean-up and returns.
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

FailureCatcher::FailureCatcher()
    : handler_(AddVectoredExceptionHandler(1, CatchPluginFailure)) {}

FailureCatcher::~FailureCatcher() {
  if (handler_) RemoveVectoredExceptionHandler(handler_);
}

std::optional<std::u16string> FailureCatcher::Call(AskFunction ask,
                                                       const TCCDCommandStruc* command,
                                                       TCCDAnswerStruc* answer) {
  // Drops what an earlier call on this thread left; otherwise a successful call would report the
  // old failure.
  failureRaised = false;
  failureMessage.clear();
  ask(command, answer);
  if (!failureRaised) return std::nullopt;
  return failureMessage;
}

}  // namespace ambrel::hostkit
