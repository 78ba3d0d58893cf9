// Where the running program lies: a host finds the plug-in beside itself.
// Any thread.
#pragma once

#include <string>

namespace ambrel::hostkit {

// The folder of the running program, with a trailing separator.
std::u16string ProgramDirectory();

}  // namespace ambrel::hostkit
