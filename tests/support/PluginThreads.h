// The threads of the plug-in that run in the test process now: its exposure
// timers' workers and its readout threads. Under Windows the threads whose
// start address lies in Ambrel.dll; natively the threads the plug-in names
// "ambrel-worker". A test that a command stops a timer counts these rather
// than the camera's status queries (a timer kept alive after its exposure
// asks the camera nothing). Any thread.
#pragma once

namespace ambrel::test {

int PluginThreadCount();

// Waits up to 5 s for the count to reach `count`; true when it did.
bool PluginThreadsDownTo(int count);

}  // namespace ambrel::test
