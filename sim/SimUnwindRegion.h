// A region of the stand-in's code with a cleanup handler, as a vendor
// library written with __try/__finally has one: under Windows a frame
// handler registered on the thread's structured-exception chain for the
// region's time, which runs the cleanup when an unwind passes it (a caller's
// RtlUnwind after an exception inside the region) and otherwise lets the
// exception go on. A caller that jumps away without unwinding never runs
// it. Natively the region simply runs. The calling thread only.
#pragma once

namespace ambrel::sim {

// Runs body(context) in the region; cleanup(context) runs if, and only if,
// an unwind passes the region.
void RunUnwindRegion(void (*body)(void*), void (*cleanup)(void*), void* context);

}  // namespace ambrel::sim
