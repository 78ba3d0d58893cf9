#include "platform/Library.h"

#include "platform/TextConversion.h"

#include <windows.h>

namespace ambrel::platform {

namespace {

// The system's message for a load's error code, without its line end, "%1"
// replaced by the library's name; the code itself when the system has no
// message for it.
std::u16string LoadErrorText(DWORD code, const std::u16string& name) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::u16string text;
  if (length > 0 && buffer) text.assign(reinterpret_cast<const char16_t*>(buffer), length);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' '))
    text.pop_back();
  if (text.empty()) return u"error " + IntToStr(code);
  const std::u16string insert = u"%1";
  for (size_t at = text.find(insert); at != std::u16string::npos; at = text.find(insert, at + name.size()))
    text.replace(at, insert.size(), name);
  return text;
}

}  // namespace

LibraryHandle LoadLibraryByName(const std::u16string& name) {
  return LoadLibraryW(reinterpret_cast<const wchar_t*>(name.c_str()));
}

LibraryHandle LoadLibraryByName(const std::u16string& name, std::u16string& reason) {
  HMODULE library = LoadLibraryW(reinterpret_cast<const wchar_t*>(name.c_str()));
  if (!library) reason = LoadErrorText(GetLastError(), name);
  return library;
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
