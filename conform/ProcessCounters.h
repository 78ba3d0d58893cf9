// The checker process's own resource counts, to see that a plug-in leaves
// nothing behind when it is closed and unloaded. Any thread may ask.
#pragma once

namespace ambrel::conform {

struct ProcessCounts {
  int threads = -1;  // -1: not known on this system
  int handles = -1;
};

ProcessCounts CountProcessResources();

// Sleeps the calling thread.
void SleepMilliseconds(int ms);

}  // namespace ambrel::conform
