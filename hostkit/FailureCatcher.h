// Catches the failure that the plug-in raises out of AskForExecuteCCDCommand
// instead of answering: under Windows a structured exception with the code
// 0xE0414D42 whose one parameter is the address of the UTF-16 message, which
// the catcher copies at once and lets the call return (it is raised
// continuable); natively the same failure arrives as a C++ exception. Make
// and use it on the host's calling thread; calls do not overlap.
#pragma once

#include "ambrel/Ambrel.h"

#include <optional>
#include <string>

namespace ambrel::hostkit {

using AskFunction = AskForExecuteCCDCommandFunction;

class FailureCatcher {
public:
  FailureCatcher();
  ~FailureCatcher();
  FailureCatcher(const FailureCatcher&) = delete;
  FailureCatcher& operator=(const FailureCatcher&) = delete;

  // Calls ask(command, answer); the message of a failure that left the call,
  // or nothing when the call answered.
  std::optional<std::u16string> Call(AskFunction ask, const TCCDCommandStruc* command,
                                     TCCDAnswerStruc* answer);

private:
  [[maybe_unused]] void* handler_ = nullptr;  // the vectored handler, under Windows
};

}  // namespace ambrel::hostkit
