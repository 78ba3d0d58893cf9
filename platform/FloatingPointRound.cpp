// The thread's innermost floating-point scope and the host's rounds: the
// part of the floating-point environment that is the same on every
// processor.
#include "platform/FloatingPoint.h"

#include <atomic>

namespace ambrel::platform {

namespace {

// The innermost scope of the call in progress. Scopes are held inside the
// plug-in's call gate, so only the thread that holds the gate (or a call
// nested in its wait, on the same thread) enters and leaves them: one
// record serves, and no thread-local storage (a slot of the process per
// load of the plug-in) is needed.
std::atomic<FloatingPointScope*> gInnermostScope{nullptr};

}  // namespace

FloatingPointScope* FloatingPointScope::Enter(FloatingPointScope* scope) {
  FloatingPointScope* const outer = gInnermostScope.exchange(scope);
  // A live outer scope lies higher on the stack than a scope nested in it;
  // one lower down belongs to a call that a host's exception unwound, and
  // is gone.
  return outer != nullptr && static_cast<const void*>(outer) > static_cast<const void*>(scope) ? outer
                                                                                             : nullptr;
}

void FloatingPointScope::Leave(FloatingPointScope* outer) { gInnermostScope.store(outer); }

HostFloatingPointRound::HostFloatingPointRound() : scope_(gInnermostScope.load()) {
  if (scope_) scope_->LoadSaved();
}

HostFloatingPointRound::~HostFloatingPointRound() {
  if (scope_) FloatingPointScope::LoadPlugin();
}

}  // namespace ambrel::platform
