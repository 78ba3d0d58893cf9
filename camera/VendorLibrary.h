// The binding to the camera vendor's library: its module handle, the open
// device, and the lookup of its functions by name right before each use.
// The host's thread sets the handles; the exposure timer's worker and the
// readout thread read them, hence the atomics.
#pragma once

#include "camera/VendorApi.h"
#include "platform/Library.h"

#include <atomic>
#include <string>

namespace ambrel {

// The loaded libfli.dll, or null.
extern std::atomic<platform::LibraryHandle> HLibFLI;
// The vendor's handle of the open camera; 0 at load, kept after a close.
extern std::atomic<flidev_t> DevFLI;

// A vendor function looked up by name in HLibFLI, or null when the library
// is not loaded or lacks it. A null function is never called.
template <typename Function>
Function LookUpFli(const char* name) {
  return reinterpret_cast<Function>(platform::FindFunction(HLibFLI.load(), name));
}

// The answer text of a vendor function that the library lacks:
// " <name> proc not implemented in DLL!".
std::u16string ProcNotImplementedText(const char* name);

}  // namespace ambrel
