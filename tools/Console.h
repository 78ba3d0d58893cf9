// What the capture tool asks of its console: whether its standard output is
// a terminal (a progress bar) or a file or pipe (plain lines). Any thread.
#pragma once

#include <string>

namespace ambrel::tools {

bool StandardOutputIsTerminal();

}  // namespace ambrel::tools
