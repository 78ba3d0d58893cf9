/*
 * Releases the entry's resource module unless it is the instance itself.
 */
#include "platform/LanguageModules.h"

namespace ambrel::platform {

ModuleListEntry::~ModuleListEntry() {
  if (HasSeparateResourceModule()) ReleaseModule(ResourceModule());
}

}  // namespace ambrel::platform
