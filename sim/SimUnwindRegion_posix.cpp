#include "sim/SimUnwindRegion.h"

namespace ambrel::sim {

// Natively a crash is a signal, and nothing unwinds it.
void RunUnwindRegion(void (*body)(void*), void (*)(void*), void* context) { body(context); }

}  // namespace ambrel::sim
