// The process's environment variables as the process itself holds them.
// Under Windows that is the process environment block, which a host changes
// with SetEnvironmentVariableW, not the C library's copy made at its start;
// natively it is the C library's environment. Any thread.
#pragma once

#include <optional>
#include <string>

namespace ambrel::platform {

// The value of `name` (ASCII) in UTF-8; nothing when it is not set.
std::optional<std::string> EnvironmentVariable(const char* name);

}  // namespace ambrel::platform
