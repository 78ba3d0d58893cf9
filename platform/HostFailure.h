// How a failure leaves the plug-in's command entry point to reach the host.
#pragma once

#include "ambrel/Ambrel.h"

namespace ambrel::platform {

// Under Windows a failure leaves AskForExecuteCCDCommand as a structured
// exception with this code (customer bit 29 set), raised continuable, with
// one parameter: the address of the NUL-terminated UTF-16 message. The text
// stays valid until the next call into the plug-in.
using ambrel::kHostFailureExceptionCode;

// Natively the same failure is a C++ exception of this type.
using ambrel::HostFailure;

// Raises the failure. Under Windows it returns when a handler lets the call
// go on (EXCEPTION_CONTINUE_EXECUTION); natively it always throws.
void RaiseHostFailure(const char16_t* message);

}  // namespace ambrel::platform
