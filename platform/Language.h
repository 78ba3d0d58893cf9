// The operating-system side of the language switch: the plug-in's own module
// and file, the locale's language name, and language modules loaded as data
// files only. Natively none of these exist: the queries answer empty texts
// and 0, so no language module is ever loaded. Used on the host's calling
// thread.
#pragma once

#include <cstdint>
#include <string>

namespace ambrel::platform {

// A loaded module (HMODULE under Windows); 0 stands for none.
using ModuleHandle = std::uintptr_t;

// The capacities, in characters, of the buffers the two queries fill: a
// path of 260 characters plus the terminator, and a language name of up to
// four characters plus the terminator.
inline constexpr unsigned kModulePathCapacity = 261;
inline constexpr unsigned kLanguageNameCapacity = 5;

// The instance handle of the module this code is linked into: Ambrel.dll in
// the plug-in, the program itself in a test program that links it.
ModuleHandle OwnModule();

// The full path of a module's file as far as kModulePathCapacity holds it;
// empty when it cannot be read.
std::u16string ModuleFileName(ModuleHandle module);

// The locale's abbreviated language name (LOCALE_SABBREVLANGNAME: "ENU",
// "FRA", "DEU"); empty when the locale is not valid or the query fails.
std::u16string AbbreviatedLanguageName(uint32_t locale);

// Loads a file as a data file only: none of its code runs. 0 when it is
// missing, not a module file or cannot be read.
ModuleHandle LoadDataFileModule(const std::u16string& path);

// Releases one load of a module.
void ReleaseModule(ModuleHandle module);

}  // namespace ambrel::platform
