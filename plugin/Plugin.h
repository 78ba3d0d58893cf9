// Plugin: the plug-in's whole state between two calls of its exports. It
// owns the camera driver (the vendor library, the open camera, the listed
// device name, the setup key, the camera records and the running
// readouts), the identification texts handed to the host and the message
// of the last failure raised to each calling thread, and the gate every call
// passes (one call at a time, nested calls recognised). The plug-in makes one when it is
// loaded and destroys it when it is unloaded. Its calls run on the host's
// calling thread, one at a time; the exposure timers and readout threads it
// starts reach only the camera driver.
#pragma once

#include "ambrel/Ambrel.h"
#include "camera/CameraDriver.h"
#include "plugin/CallGate.h"
#include "plugin/FailureMessages.h"

#include <cstddef>
#include <memory>
#include <string>

namespace ambrel {

class Plugin {
public:
  Plugin();
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // The three exports.
  void ReturnDLLinfos(TDLLInfoStruc* info);
  // Runs one command; a failure that a command raises leaves through the
  // platform's host failure, carrying its message. Nothing of the plug-in
  // is left on the stack when it raises: a host that catches the failure by
  // unwinding loses nothing.
  void AskForExecuteCCDCommand(const TCCDCommandStruc* command, TCCDAnswerStruc* answer);
  // The whole call but the raise: the gate, the host's floating-point
  // environment and every object of the call are left before it returns.
  // The message to raise (kept per thread until that thread's next call), or
  // null.
  const char16_t* RunCommand(const TCCDCommandStruc& command, TCCDAnswerStruc& answer) noexcept;
  uint32_t ActivateLang_DLL(uint32_t language);

private:
  // The five identification texts live in buffers of 80 UTF-16 units that
  // exist from load to unload; the host receives pointers into them.
  static constexpr size_t kInfoTextLength = 80;
  struct TDLLInfoTexts {
    std::unique_ptr<char16_t[]> description{new char16_t[kInfoTextLength]()};
    std::unique_ptr<char16_t[]> author{new char16_t[kInfoTextLength]()};
    std::unique_ptr<char16_t[]> name{new char16_t[kInfoTextLength]()};
    std::unique_ptr<char16_t[]> version{new char16_t[kInfoTextLength]()};
    std::unique_ptr<char16_t[]> date{new char16_t[kInfoTextLength]()};
  };

  CameraDriver camera_;
  TDLLInfoTexts InfoTexts;
  TDLLInfoStruc DLLInfo{};
  // One call in the plug-in at a time; nested calls recognised.
  CallGate Gate;
  // The message of the last failure that left AskForExecuteCCDCommand, per
  // thread; valid until that thread's next call.
  FailureMessages LastFailureMessages;
};

}  // namespace ambrel
