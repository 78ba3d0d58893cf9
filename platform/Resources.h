// The plug-in's resource texts: a string table in the plug-in's own file,
// replaced by a language module's table once a language module is active.
// Natively the built-in texts are always used.
#pragma once

#include <string>

namespace ambrel::platform {

// The text with this string id from the current resource module. Without a
// resource module (natively, or in a program that is not the plug-in) the
// built-in text of the plug-in's own language is returned. A resource
// module that lacks the id gives the empty text.
std::u16string LoadResourceText(int id);

// The built-in text of an id: the texts the plug-in's own file carries.
std::u16string BuiltInResourceText(int id);

}  // namespace ambrel::platform
