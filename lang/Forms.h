// The plug-in's forms as the language switch sees them: the class chain of a
// form, whose class names name its stored descriptions, and the list of open
// forms. The plug-in defines no form of its own, so that list is always
// empty. Used on the host's calling thread.
#pragma once

#include <string_view>
#include <vector>

namespace ambrel {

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

}  // namespace ambrel
