// Crashes of the vendor library on the plug-in's own threads, noted where a
// host and its user can see them: the setup key's text value
// "LastVendorFault" names the function, the exception's code and what the
// call was for, e.g. "FLIGrabRow raised exception C0000005 (readout of
// CCD#1, row 3)". The exposure timer's worker and the readout thread note
// them; the setup key is opened afresh for it, apart from the one the host's
// thread holds. Never raises.
#pragma once

#include "camera/VendorCalls.h"

#include <cstdint>
#include <string>

namespace ambrel {

// The setup key of the plug-in, under the current user.
extern const char16_t kSetupKeyPath[];

// Notes that `function` raised the structured exception `code` while the
// plug-in's worker did `what`.
void NoteVendorFault(Fli function, uint32_t code, const std::u16string& what) noexcept;

}  // namespace ambrel
