// Calls into the vendor library on the plug-in's own threads (the exposure
// timer's worker, the readout thread), where nothing of the host is there to
// see a crash: a structured exception raised inside such a call (an access
// violation, an illegal instruction, a division by zero and the like) is
// absorbed, the call unwound (the cleanup handlers it registered run, so
// nothing it locked stays locked) and abandoned where it crashed, and the
// caller told which exception it was. Under Windows a frame handler of the thread's
// structured-exception chain, registered for the call's time, takes it; an
// exception the vendor library handles itself never reaches it, and a stack
// overflow and every software exception (a C++ exception, a host's failure)
// pass on as before. Natively a crash is a signal, out of this reach: the
// call simply runs. The calling thread only; never on the host's thread,
// where a crash stays the host's to see.
#pragma once

#include <cstdint>
#include <type_traits>

namespace ambrel::platform {

// Runs body(context); 0 when it returned, otherwise the code of the
// structured exception absorbed. Nothing must throw out of body.
uint32_t CallAbsorbingCrashes(void (*body)(void*), void* context);

// The same for a callable, which must not throw.
template <typename Call>
uint32_t AbsorbCrashes(Call&& call) {
  using Plain = std::remove_reference_t<Call>;
  return CallAbsorbingCrashes([](void* context) { (*static_cast<Plain*>(context))(); },
                              const_cast<void*>(static_cast<const void*>(&call)));
}

}  // namespace ambrel::platform
