// The runtime's list of modules: each module registered with it and the
// module its resources are read from, its resource module. The plug-in
// registers itself; its resource module is its own file until a language
// switch installs a language module. Every resource text of the plug-in is
// looked up in that module.
//
// The resource module is read by any thread that looks a text up (the
// timer's worker included) and replaced only by the language switch, on the
// host's calling thread.
#pragma once

#include "platform/Language.h"

#include <atomic>

namespace ambrel::platform {

// One entry of the module list. It owns a separately loaded resource module:
// the one still installed when the entry goes (the plug-in's unload) is
// released with it.
class ModuleListEntry {
public:
  explicit ModuleListEntry(ModuleHandle instance) : instance_(instance), resourceModule_(instance) {}
  ~ModuleListEntry();
  ModuleListEntry(const ModuleListEntry&) = delete;
  ModuleListEntry& operator=(const ModuleListEntry&) = delete;

  ModuleHandle Instance() const { return instance_; }
  ModuleHandle ResourceModule() const { return resourceModule_.load(); }
  // Whether the resources come from a module loaded for them, not from the
  // module's own file.
  bool HasSeparateResourceModule() const { return ResourceModule() != instance_; }
  void SetResourceModule(ModuleHandle module) { resourceModule_.store(module); }

private:
  const ModuleHandle instance_;
  std::atomic<ModuleHandle> resourceModule_;
};

// The head of the module list, which holds one entry: the plug-in's own
// (each module of the project keeps its own list); null when it is empty
// (natively, where no module registers).
ModuleListEntry* ModuleListHead();

}  // namespace ambrel::platform
