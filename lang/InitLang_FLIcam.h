// The language module switch: makes a language module next to the plug-in's
// file the module from which the plug-in's resource texts are read. Runs on
// the host's calling thread.
#pragma once

#include <cstdint>

namespace ambrel {

// Switches to the language module of `locale` (low 16 bits used). The result
// is the handle of the new resource module, or 0 when nothing was switched.
uint32_t SwitchLanguageModule(uint32_t locale);

}  // namespace ambrel
