/*
 * Splits the process's wide command line and converts each argument to UTF-8, falling back to argv
 * unchanged when splitting fails. The array is a single block, so one LocalFree releases it.
 */
#include "conform/CommandLine.h"

#include "conform/Text.h"

#include <windows.h>
#include <shellapi.h>

namespace ambrel::conform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) {
    for (int k = 0; k < argc; ++k) arguments.emplace_back(argv[k]);
    return arguments;
  }
  for (int k = 0; k < count; ++k) arguments.push_back(Utf8(reinterpret_cast<const char16_t*>(wide[k])));
  LocalFree(wide);
  return arguments;
}

}  // namespace ambrel::conform
