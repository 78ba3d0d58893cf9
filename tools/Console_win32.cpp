#include "tools/Console.h"

#include <windows.h>

namespace ambrel::tools {

std::u16string ExecutableDirectory() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::u16string text(reinterpret_cast<const char16_t*>(path), length);
  return text.substr(0, text.find_last_of(u"\\/") + 1);
}

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

std::u16string DefaultPluginFileName() { return u"Ambrel.dll"; }

}  // namespace ambrel::tools
