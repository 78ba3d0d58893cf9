// The current user's settings key: the registry under HKEY_CURRENT_USER on
// Windows, a small file-backed settings store natively (see Settings_posix.cpp). A key object is used
// on one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ambrel::platform {

class SettingsKey {
public:
  virtual ~SettingsKey() = default;

  // Opens the key at `path` under the current user for reading and writing,
  // creating it and its parents when missing. Leading and trailing
  // backslashes are ignored. Null when it can neither be opened nor created.
  static std::unique_ptr<SettingsKey> OpenOrCreate(const std::u16string& path);

  // Deletes the key and everything under it (for tests and set-up tools).
  static void DeleteTree(const std::u16string& path);

  // A text value; nullopt when the value is missing. A value of another
  // type raises ERegistryException.
  virtual std::optional<std::u16string> ReadText(const std::u16string& name) const = 0;
  // A 32-bit integer value; nullopt when missing; another type raises.
  virtual std::optional<int32_t> ReadInteger(const std::u16string& name) const = 0;

  // Raise ERegistryException when the value cannot be written.
  virtual void WriteText(const std::u16string& name, const std::u16string& value) = 0;
  virtual void WriteInteger(const std::u16string& name, int32_t value) = 0;
};

}  // namespace ambrel::platform
