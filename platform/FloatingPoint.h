// The floating-point environment the plug-in's code runs in. A host may call
// with a control word of its own (a Delphi host unmasks the invalid-
// operation, division-by-zero and overflow exceptions and lowers the x87
// precision); the plug-in's arithmetic expects every exception masked and
// round to nearest. Each export holds one scope for the whole call, on the
// calling thread.
#pragma once

namespace ambrel::platform {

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
  // On x86 the x87 environment (28 bytes) and MXCSR, elsewhere an fenv_t.
  alignas(16) unsigned char saved_[64];
  [[maybe_unused]] bool hasSse_ = false;  // x86: whether MXCSR is saved too
};

}  // namespace ambrel::platform
