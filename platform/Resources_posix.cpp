/*
 * Answers every request from the built-in table, so an unknown id gives the empty text.
 */
#include "platform/Resources.h"

namespace ambrel::platform {

std::u16string LoadResourceText(int id) { return BuiltInResourceText(id); }

}  // namespace ambrel::platform
