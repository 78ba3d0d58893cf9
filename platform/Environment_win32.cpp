/*
 * Reads the variable in two calls, one for the size and one for the text, then converts it to
 * UTF-8 the same way.
 */
#include "platform/Environment.h"

#include <windows.h>

#include <string>

namespace ambrel::platform {

std::optional<std::string> EnvironmentVariable(const char* name) {
  std::wstring wideName;
  for (const char* c = name; *c != '\0'; ++c) wideName.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
  // An empty value can also give 0, so a stale error code must not pass for "not found".
  SetLastError(ERROR_SUCCESS);
  const DWORD needed = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), needed);
  // The variable may have been removed since the size was asked.
  if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  // needed counts the terminator, length does not: "abc" gives 4, then 3.
  value.resize(length < needed ? length : 0);
  if (value.empty()) return std::string();
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), nullptr, 0,
                                        nullptr, nullptr);
  std::string text(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0)
    WideCharToMultiByte(CP_UTF8, 0, value.data(), static_cast<int>(value.size()), text.data(), bytes, nullptr,
                        nullptr);
  return text;
}

}  // namespace ambrel::platform
