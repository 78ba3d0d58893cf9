/*
 * Holds the atomic handles that the threads share, both zero until set, and words a missing
 * function's answer.
 */
#include "camera/VendorLibrary.h"

#include "platform/Exceptions.h"
#include "platform/TextConversion.h"

namespace ambrel {

std::atomic<platform::LibraryHandle> HLibFLI{nullptr};
std::atomic<flidev_t> DevFLI{0};

std::u16string ProcNotImplementedText(const char* name) {
  return u" " + Widen(name) + u" proc not implemented in DLL!";
}

}  // namespace ambrel
