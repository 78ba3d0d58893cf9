/*
 * Cuts the running program's path after its last separator; without one, npos + 1 is 0 and the
 * result is empty.
 */
#include "hostkit/ProgramDirectory.h"

#include <windows.h>

namespace ambrel::hostkit {

std::u16string ProgramDirectory() {
  wchar_t path[MAX_PATH + 1] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::u16string text(reinterpret_cast<const char16_t*>(path));
  return text.substr(0, text.find_last_of(u"\\/") + 1);
}

}  // namespace ambrel::hostkit
