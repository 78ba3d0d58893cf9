#include "platform/Resources.h"

#include "platform/LanguageModules.h"

#include <windows.h>

namespace ambrel::platform {

namespace {

// Room for the longest text a string table holds.
constexpr int kTextCapacity = 4096;

std::u16string LoadStringFrom(ModuleHandle module, int id) {
  wchar_t text[kTextCapacity] = {};
  const int length = LoadStringW(reinterpret_cast<HMODULE>(module), static_cast<UINT>(id), text,
                                 kTextCapacity);
  return std::u16string(reinterpret_cast<const char16_t*>(text), length > 0 ? length : 0);
}

}  // namespace

// The text comes from the plug-in's current resource module. A language
// module that lacks the id gives the empty text. While the plug-in's own
// file serves, a text it does not hold is the built-in one: the same texts,
// for a program that links this code without the plug-in's string table.
std::u16string LoadResourceText(int id) {
  const ModuleListEntry* entry = ModuleListHead();
  if (!entry) return BuiltInResourceText(id);
  const ModuleHandle module = entry->ResourceModule();
  std::u16string text = LoadStringFrom(module, id);
  if (text.empty() && module == entry->Instance()) return BuiltInResourceText(id);
  return text;
}

}  // namespace ambrel::platform
