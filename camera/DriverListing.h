// "GetDriverCCD_DLLinfos": loads the vendor library, finds the first
// attached camera, opens the setup key and offers the setup parameter. It
// keeps the device name and the setup key for "OPEN_Driver". Host's calling
// thread.
#pragma once

#include "ambrel/Ambrel.h"
#include "platform/Settings.h"

#include <memory>
#include <string>

namespace ambrel {

void GetDriverCCD_DLLinfos(const TCCDCommandStruc& command, TCCDAnswerStruc& answer);

// The device name to open (8-bit, at most 249 characters) and the open setup
// key, both left by "GetDriverCCD_DLLinfos".
extern std::string DevNameFLI;
extern std::unique_ptr<platform::SettingsKey> RegistrySetup;

}  // namespace ambrel
