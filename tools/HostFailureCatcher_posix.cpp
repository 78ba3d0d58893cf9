/*
 * Runs one plug-in call inside a try block and turns a platform::HostFailure thrown through it
 * into its message; an empty result means the call returned, and unrelated exceptions pass on to
 * the caller.
 */
#include "tools/HostFailureCatcher.h"

#include "platform/HostFailure.h"

namespace ambrel::tools {

HostFailureCatcher::HostFailureCatcher() = default;
HostFailureCatcher::~HostFailureCatcher() = default;

std::optional<std::u16string> HostFailureCatcher::Call(AskFunction ask,
                                                       const TCCDCommandStruc* command,
                                                       TCCDAnswerStruc* answer) {
  try {
    ask(command, answer);
  } catch (const platform::HostFailure& failure) {
    return failure.message;
  }
  return std::nullopt;
}

}  // namespace ambrel::tools
