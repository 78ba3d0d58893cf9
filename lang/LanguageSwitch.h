// The language module switch: makes a language module next to the plug-in's
// file the module from which the plug-in's resource texts are read. The
// plug-in has no forms, so there is nothing to re-read after a switch. Runs
// on the host's calling thread.
#pragma once

#include "platform/Language.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace ambrel {

// Switches to the language module of `locale` (low 16 bits used). The result
// is the handle of the new resource module, or 0 when nothing was switched.
uint32_t SwitchLanguageModule(uint32_t locale);

// The plug-in's path with everything after its last "." replaced by the
// language name: "D:\Host\plugin.dll" and "FRA" give "D:\Host\plugin.FRA".
// Empty when there is nothing to load: an empty name, or a path without a
// dot (a dot only as its first character counts as none).
std::u16string LanguageModulePath(std::u16string_view modulePath, std::u16string_view languageName);

// Installs a loaded module as the plug-in's resource module and releases the
// previous one if that was a separately loaded module. The result is the
// module's handle, or 0 when the plug-in has no entry in the module list.
platform::ModuleHandle ReplaceResourceModule(platform::ModuleHandle module);

}  // namespace ambrel
