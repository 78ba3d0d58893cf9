/*
 * Standard output counts as a terminal exactly when isatty answers 1.
 */
#include "tools/Console.h"

#include <unistd.h>

namespace ambrel::tools {

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

}  // namespace ambrel::tools
