// Whether a library is mapped into the host process right now, without
// loading it: the plug-in after an unload, the vendor library after
// "CLOSE_Driver". Under Windows by module name or path (GetModuleHandleW),
// natively by the file's path (dlopen with RTLD_NOLOAD). Any thread.
#pragma once

#include <string>

namespace ambrel::hostkit {

bool ModuleLoaded(const std::string& nameOrPath);

}  // namespace ambrel::hostkit
