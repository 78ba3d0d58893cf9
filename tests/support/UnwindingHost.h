// A host that catches the plug-in's raised failure by unwinding, as a Delphi
// try..except, an MSVC __try/__except or a longjmp out of a handler does:
// under Windows a vectored handler takes the failure, puts the thread's
// structured-exception chain back as it was at the call and jumps back to the
// call, so that none of the plug-in's frames returns and no destructor of
// theirs runs. Natively the failure is a C++ exception and is caught as
// one. It loads the plug-in through the host kit (one more reference of the
// module). One at a time, on the test's thread.
#pragma once

#include "ambrel/Ambrel.h"
#include "hostkit/AnswerRecord.h"
#include "hostkit/PluginHost.h"

#include <cstddef>
#include <string>
#include <vector>

namespace ambrel::test {

class UnwindingHost {
public:
  UnwindingHost();
  ~UnwindingHost();
  UnwindingHost(const UnwindingHost&) = delete;
  UnwindingHost& operator=(const UnwindingHost&) = delete;

  // Runs the command (its name and parameter lines) with a fixed answer
  // record of 24 lines. True when a failure was raised; its message then in
  // `message` (when not null).
  bool Run(const std::vector<std::u16string>& lines, std::u16string* message = nullptr);

  // The process's private bytes (Windows) or the bytes the heap has handed
  // out (natively).
  static size_t PrivateBytes();

private:
  hostkit::PluginHost host_;
  hostkit::AnswerRecord answer_;
  [[maybe_unused]] void* handler_ = nullptr;  // the unwinding handler, under Windows
};

}  // namespace ambrel::test
