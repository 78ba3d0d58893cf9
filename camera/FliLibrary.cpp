/*
 * Keeps the shared library and device handles and words the missing-function failure.
 */
#include "camera/FliLibrary.h"

#include "platform/Runtime.h"

namespace ambrel {

// Null while no library is held.
std::atomic<platform::LibraryHandle> HLibFLI{nullptr};
std::atomic<flidev_t> DevFLI{0};

std::u16string ProcNotImplementedText(const char* name) {
  return u" " + Widen(name) + u" proc not implemented in DLL!";
}

}  // namespace ambrel
