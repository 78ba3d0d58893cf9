// What the capture tool asks of its process and console: its own folder,
// and whether its standard output is a terminal (a progress bar) or a file
// or pipe (plain lines). Any thread.
#pragma once

#include <string>

namespace ambrel::tools {

// The folder of the running program, with a trailing separator.
std::u16string ExecutableDirectory();

bool StandardOutputIsTerminal();

// The name of the plug-in file as a host finds it next to itself.
std::u16string DefaultPluginFileName();

}  // namespace ambrel::tools
