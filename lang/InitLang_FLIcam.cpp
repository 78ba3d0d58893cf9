/*
 * Leaves the language alone: every locale gives 0, nothing switched.
 */
#include "lang/InitLang_FLIcam.h"

namespace ambrel {

uint32_t SwitchLanguageModule(uint32_t) { return 0; }

}  // namespace ambrel
