/*
 * Keeps the latest vendor crash as one text in the setup key, overwriting the one before.
 */
#include "camera/VendorFaults.h"

#include "platform/Settings.h"
#include "platform/TextConversion.h"

namespace ambrel {

const char16_t kSetupKeyPath[] = u"\\Software\\FLI_Cam\\Setup\\";

void NoteVendorFault(Fli function, uint32_t code, const std::u16string& what) noexcept {
  // An exception leaving this noexcept function would terminate the host's process, so a failed
  // note is dropped.
  try {
    const std::unique_ptr<platform::SettingsKey> setup = platform::SettingsKey::OpenOrCreate(kSetupKeyPath);
    if (!setup) return;
    setup->WriteText(u"LastVendorFault",
                     Widen(FliName(function)) + u" raised exception " + IntToHex(code, 8) + u" (" + what + u")");
  } catch (...) {
  }
}

}  // namespace ambrel
