// The floating-point environment the plug-in's code runs in. A host may call
// with a control word of its own (a Delphi host unmasks the invalid-
// operation, division-by-zero and overflow exceptions and lowers the x87
// precision); the plug-in's arithmetic expects every exception masked and
// round to nearest. Each export holds one scope for the whole call, on the
// calling thread, inside the plug-in's call gate (one call at a time: the
// scopes of the call in progress are recorded in one place). While a call dispatches the thread's messages, the host's
// own code runs again: HostFloatingPointRound puts the host's environment in
// force for that time.
#pragma once

namespace ambrel::platform {

class HostFloatingPointRound;

class FloatingPointScope {
public:
  // Saves the caller's environment (control words and exception flags) and
  // installs the plug-in's: every exception masked, round to nearest, full
  // x87 precision, no flag raised.
  FloatingPointScope();
  // Puts the caller's environment back exactly as it was: its control words
  // and its own flags; the flags the plug-in's code raised are dropped, so
  // none of them can fire later under the caller's unmasked exceptions.
  ~FloatingPointScope();
  FloatingPointScope(const FloatingPointScope&) = delete;
  FloatingPointScope& operator=(const FloatingPointScope&) = delete;

private:
  friend class HostFloatingPointRound;
  // This scope becomes the thread's innermost; the one it is nested in is
  // returned (null when there is none, or when the one recorded belongs to
  // an unwound call). Leave makes that one the innermost again.
  static FloatingPointScope* Enter(FloatingPointScope* scope);
  static void Leave(FloatingPointScope* outer);
  // The caller's environment back in force, and the plug-in's again.
  void LoadSaved() const;
  static void LoadPlugin();

  // On x86 the x87 environment (28 bytes) and MXCSR, elsewhere an fenv_t.
  alignas(16) unsigned char saved_[64];
  [[maybe_unused]] bool hasSse_ = false;  // x86: whether MXCSR is saved too
  // The scope of the call this one is nested in (a call from a handler that
  // a waiting call dispatched), or null.
  FloatingPointScope* outer_ = nullptr;
};

// A round of the host's own code inside a call (the thread's messages
// dispatched while the call waits): for its time the environment that the
// thread's innermost FloatingPointScope saved, the host's, is in force, so
// that the host's handlers compute, trap and round as the host set them up;
// afterwards the plug-in's is installed again, whatever a handler set. A
// round outside every scope changes nothing. The calling thread only.
class HostFloatingPointRound {
public:
  HostFloatingPointRound();
  ~HostFloatingPointRound();
  HostFloatingPointRound(const HostFloatingPointRound&) = delete;
  HostFloatingPointRound& operator=(const HostFloatingPointRound&) = delete;

private:
  const FloatingPointScope* scope_;
};

}  // namespace ambrel::platform
