#include "platform/Language.h"
#include "platform/LanguageModules.h"

#include <windows.h>

namespace ambrel::platform {

namespace {

const wchar_t* W(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

HMODULE H(ModuleHandle module) { return reinterpret_cast<HMODULE>(module); }

// The text of a buffer that a query filled, up to its terminator; the last
// unit is always taken as the terminator.
std::u16string BufferText(wchar_t* buffer, size_t capacity) {
  buffer[capacity - 1] = L'\0';
  return std::u16string(reinterpret_cast<const char16_t*>(buffer));
}

}  // namespace

ModuleHandle OwnModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&OwnModule), &module);
  return reinterpret_cast<ModuleHandle>(module);
}

std::u16string ModuleFileName(ModuleHandle module) {
  if (module == 0) return {};
  wchar_t path[kModulePathCapacity] = {};
  if (GetModuleFileNameW(H(module), path, kModulePathCapacity) == 0) return {};
  return BufferText(path, kModulePathCapacity);
}

std::u16string AbbreviatedLanguageName(uint32_t locale) {
  wchar_t name[kLanguageNameCapacity] = {};
  if (GetLocaleInfoW(static_cast<LCID>(locale), LOCALE_SABBREVLANGNAME, name,
                     kLanguageNameCapacity) == 0)
    return {};
  return BufferText(name, kLanguageNameCapacity);
}

ModuleHandle LoadDataFileModule(const std::u16string& path) {
  return reinterpret_cast<ModuleHandle>(
      LoadLibraryExW(W(path), nullptr, LOAD_LIBRARY_AS_DATAFILE));
}

void ReleaseModule(ModuleHandle module) {
  if (module != 0) FreeLibrary(H(module));
}

ModuleListEntry* ModuleListHead() {
  // The plug-in's own entry, registered on its first use; it goes, with the
  // language module it holds, when the plug-in is unloaded.
  static ModuleListEntry ownEntry(OwnModule());
  return &ownEntry;
}

}  // namespace ambrel::platform
