#include "lang/LanguageSwitch.h"

#include "platform/LanguageModules.h"

namespace ambrel {

namespace {

// Only the low 16 bits of the host's argument name the locale.
constexpr uint32_t kLocaleMask = 0xFFFF;
// The fallback name is the first two letters of the locale's name.
constexpr size_t kShortNameLength = 2;

// A module loaded for the switch; released unless it is handed over.
class LoadedModule {
public:
  explicit LoadedModule(platform::ModuleHandle module) : module_(module) {}
  ~LoadedModule() { platform::ReleaseModule(module_); }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;

  platform::ModuleHandle Get() const { return module_; }
  platform::ModuleHandle Release() {
    const platform::ModuleHandle module = module_;
    module_ = 0;
    return module;
  }

private:
  platform::ModuleHandle module_;
};

// Loads the language file of `languageName` as a data file; 0 when it cannot
// be loaded or there is nothing to load.
platform::ModuleHandle LoadLanguageFile(std::u16string_view modulePath,
                                        std::u16string_view languageName) {
  const std::u16string path = LanguageModulePath(modulePath, languageName);
  return path.empty() ? 0 : platform::LoadDataFileModule(path);
}

// The three-letter file, then the two-letter one.
platform::ModuleHandle LoadLanguageModule(std::u16string_view modulePath,
                                          std::u16string_view languageName) {
  if (const platform::ModuleHandle module = LoadLanguageFile(modulePath, languageName))
    return module;
  if (languageName.empty()) return 0;
  return LoadLanguageFile(modulePath, languageName.substr(0, kShortNameLength));
}

// The plug-in's entry in the module list: the one whose instance is the
// plug-in's own (the list holds the plug-in's entry alone).
platform::ModuleListEntry* FindOwnEntry() {
  platform::ModuleListEntry* const entry = platform::ModuleListHead();
  return entry && entry->Instance() == platform::OwnModule() ? entry : nullptr;
}

}  // namespace

std::u16string LanguageModulePath(std::u16string_view modulePath, std::u16string_view languageName) {
  if (languageName.empty()) return {};
  const size_t dot = modulePath.rfind(u'.');
  if (dot == std::u16string_view::npos || dot == 0) return {};
  return std::u16string(modulePath.substr(0, dot + 1)) + std::u16string(languageName);
}

platform::ModuleHandle ReplaceResourceModule(platform::ModuleHandle module) {
  platform::ModuleListEntry* entry = FindOwnEntry();
  if (!entry) return 0;
  // The new module is loaded already; the old one goes only once it no
  // longer serves.
  const bool releasePrevious = entry->HasSeparateResourceModule();
  const platform::ModuleHandle previous = entry->ResourceModule();
  entry->SetResourceModule(module);
  if (releasePrevious) platform::ReleaseModule(previous);
  return module;
}

uint32_t SwitchLanguageModule(uint32_t locale) {
  const std::u16string modulePath = platform::ModuleFileName(platform::OwnModule());
  const std::u16string languageName = platform::AbbreviatedLanguageName(locale & kLocaleMask);
  LoadedModule loaded(LoadLanguageModule(modulePath, languageName));
  if (loaded.Get() == 0) return 0;
  const platform::ModuleHandle installed = ReplaceResourceModule(loaded.Get());
  if (installed == 0) return 0;
  loaded.Release();
  return static_cast<uint32_t>(installed);
}

}  // namespace ambrel
