/*
 * Looks the module up by its UTF-16 name; GetModuleHandleW adds no reference, so nothing is
 * released afterwards.
 */
#include "hostkit/ModuleProbe.h"

#include "platform/TextConversion.h"

#include <windows.h>

namespace ambrel::hostkit {

bool ModuleLoaded(const std::string& nameOrPath) {
  const std::u16string wide = FromUtf8(nameOrPath);
  return GetModuleHandleW(reinterpret_cast<const wchar_t*>(wide.c_str())) != nullptr;
}

}  // namespace ambrel::hostkit
