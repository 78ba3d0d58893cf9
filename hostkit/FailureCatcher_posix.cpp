/*
 * Forwards one call to the plug-in and turns a HostFailure thrown out of it into its message; an
 * exception of another type passes on to the caller.
 */
#include "hostkit/FailureCatcher.h"

namespace ambrel::hostkit {

FailureCatcher::FailureCatcher() = default;
FailureCatcher::~FailureCatcher() = default;

std::optional<std::u16string> FailureCatcher::Call(AskFunction ask,
                                                       const TCCDCommandStruc* command,
                                                       TCCDAnswerStruc* answer) {
  try {
    ask(command, answer);
  } catch (const HostFailure& failure) {
    return failure.message;
  }
  return std::nullopt;
}

}  // namespace ambrel::hostkit
