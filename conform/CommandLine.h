// The checker's command line as UTF-8 arguments, whatever the system's
// code page, so that plug-in paths with any characters come through.
#pragma once

#include <string>
#include <vector>

namespace ambrel::conform {

std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace ambrel::conform
