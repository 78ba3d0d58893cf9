/*
 * Looks the name up with getenv and copies the bytes unconverted; a set but empty variable gives
 * an empty string.
 */
#include "platform/Environment.h"

#include <cstdlib>

namespace ambrel::platform {

std::optional<std::string> EnvironmentVariable(const char* name) {
  const char* const value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace ambrel::platform
