// Loading a dynamic library by name and finding its functions. May be used on
// any thread; the loader keeps its own count of loads per library.
#pragma once

#include <string>

namespace ambrel::platform {

using LibraryHandle = void*;

// Loads a library by its plain name through the platform's normal search
// order (LoadLibraryW). Natively "name.dll" stands for "name.so", looked for
// in the search directory if one is set. Null when it cannot be loaded.
LibraryHandle LoadLibraryByName(const std::u16string& name);

// The same, and when the load fails `reason` is the system's own words for
// why: under Windows the message of the load's error code (FormatMessageW,
// "%1" replaced by the name), natively dlerror()'s text for the file that
// was there but could not be loaded, else for the last place searched.
// `reason` is left alone when the load succeeds.
LibraryHandle LoadLibraryByName(const std::u16string& name, std::u16string& reason);

// The address of an exported function, or null.
void* FindFunction(LibraryHandle library, const char* name);

// Releases one load of the library.
void ReleaseLibrary(LibraryHandle library);

// Where LoadLibraryByName looks first (SetDllDirectoryW under Windows). An
// empty text restores the default search. For test programs.
void SetLibrarySearchDirectory(const std::u16string& directory);

}  // namespace ambrel::platform
