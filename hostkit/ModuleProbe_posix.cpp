/*
 * Asks dlopen for an already resident library; a hit adds a reference, which dlclose gives back.
 */
#include "hostkit/ModuleProbe.h"

#include <dlfcn.h>

namespace ambrel::hostkit {

bool ModuleLoaded(const std::string& nameOrPath) {
  void* const handle = dlopen(nameOrPath.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

}  // namespace ambrel::hostkit
