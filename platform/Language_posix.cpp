#include "platform/Language.h"
#include "platform/LanguageModules.h"

namespace ambrel::platform {

// Natively there are no language modules: the plug-in keeps its built-in
// texts, and a switch finds nothing to load.

ModuleHandle OwnModule() { return 0; }

std::u16string ModuleFileName(ModuleHandle) { return {}; }

std::u16string AbbreviatedLanguageName(uint32_t) { return {}; }

ModuleHandle LoadDataFileModule(const std::u16string&) { return 0; }

void ReleaseModule(ModuleHandle) {}

ModuleListEntry* ModuleListHead() { return nullptr; }

}  // namespace ambrel::platform
