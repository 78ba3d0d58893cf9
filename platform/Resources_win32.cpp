#include "platform/Resources.h"

#include <windows.h>

namespace ambrel::platform {

// Until a language module is active the built-in texts serve; the language
// switch installs its module here.
std::u16string LoadResourceText(int id) { return BuiltInResourceText(id); }

}  // namespace ambrel::platform
