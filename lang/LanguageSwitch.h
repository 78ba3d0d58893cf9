// The language module switch: makes a language module next to the plug-in's
// file the module from which the plug-in's resource texts are read, then
// re-reads the open forms from it. Runs on the host's calling thread.
#pragma once

#include "platform/Language.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel {

// The plug-in's forms as the switch sees them: the class chain of a form,
// whose class names name its stored descriptions, and the list of open
// forms. The plug-in defines no form of its own, so that list is empty.

// A class of the framework's component hierarchy: its name and its parent
// class (null for the root).
struct TComponentClass {
  std::u16string_view name;
  const TComponentClass* parent;
};

// The component base class, and the general form class at which re-reading a
// form's descriptions stops.
inline constexpr TComponentClass TComponentClassInfo{u"TComponent", nullptr};
inline constexpr TComponentClass TFormClassInfo{u"TForm", &TComponentClassInfo};

// An open form: an instance of a class derived from TForm.
struct TOpenForm {
  const TComponentClass* formClass;
};

// The open forms of the plug-in, in the screen's order: none.
inline std::vector<TOpenForm*> OpenForms() { return {}; }


// Switches to the language module of `locale` (low 16 bits used). The result
// is the handle of the new resource module, or 0 when nothing was switched.
uint32_t SwitchLanguageModule(uint32_t locale);

// The plug-in's path with everything after its last "." replaced by the
// language name: "D:\Host\plugin.dll" and "FRA" give "D:\Host\plugin.FRA".
// Empty when there is nothing to load: an empty name, or a path without a
// dot (a dot only as its first character counts as none).
std::u16string LanguageModulePath(std::u16string_view modulePath, std::u16string_view languageName);

// Installs a loaded module as the plug-in's resource module and releases the
// previous one if that was a separately loaded module. The result is the
// module's handle, or 0 when the plug-in has no entry in the module list.
platform::ModuleHandle ReplaceResourceModule(platform::ModuleHandle module);

// Re-reads every open form of the plug-in from the current resource module.
void RefreshOpenForms();

// Applies the stored descriptions of `formClass` and of its ancestors below
// TForm to the form, ancestors first. True when any level had one.
bool ReapplyClassResources(TOpenForm& form, const TComponentClass& formClass);

// Applies the stored description `name` of `module` (the plug-in's own file
// for 0) to the form. False, reading nothing, when the module has none.
bool ApplyFormResource(std::u16string_view name, platform::ModuleHandle module, TOpenForm& form);

}  // namespace ambrel
