/*
 * Wraps the system loader: a library handle here is an HMODULE carried as void*, and both the
 * lookup and the release accept a null one.
 */
#include "platform/Library.h"

#include <windows.h>

namespace ambrel::platform {

LibraryHandle LoadLibraryByName(const std::u16string& name) {
  return LoadLibraryW(reinterpret_cast<const wchar_t*>(name.c_str()));
}

void* FindFunction(LibraryHandle library, const char* name) {
  if (!library) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void ReleaseLibrary(LibraryHandle library) {
  if (library) FreeLibrary(static_cast<HMODULE>(library));
}

void SetLibrarySearchDirectory(const std::u16string& directory) {
  // Null brings back the default search; an empty string would take the current directory out of
  // it.
  SetDllDirectoryW(directory.empty() ? nullptr
                                     : reinterpret_cast<const wchar_t*>(directory.c_str()));
}

}  // namespace ambrel::platform
