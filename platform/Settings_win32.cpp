/*
 * Keeps text and 32-bit integer settings as registry values under HKEY_CURRENT_USER. OpenOrCreate
 * trims the path, opens or creates the key and returns an object that owns the handle; reads and
 * writes go through it until its destruction closes the key. A value that does not exist reads as
 * nullopt, while other read failures, a wrong type and failed writes throw ERegistryException. A
 * key that cannot be opened gives null, not an exception.
 */
#include "platform/Settings.h"

#include "platform/Exceptions.h"
#include "platform/RuntimeText.h"

#include <windows.h>

#include <vector>

namespace ambrel::platform {

namespace {

std::wstring KeyPath(const std::u16string& path) {
  size_t first = 0;
  size_t last = path.size();
  while (first < last && path[first] == u'\\') ++first;
  while (last > first && path[last - 1] == u'\\') --last;
  return std::wstring(path.begin() + static_cast<std::ptrdiff_t>(first),
                      path.begin() + static_cast<std::ptrdiff_t>(last));
}

// Casts without copying, which relies on wchar_t being 16 bits wide under Windows. The pointer
// lasts only as long as text stays alive and unchanged.
const wchar_t* W(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

// An open registry key, closed when the object goes.
class RegistryKey final : public SettingsKey {
public:
  explicit RegistryKey(HKEY key) : key_(key) {}
  ~RegistryKey() override { RegCloseKey(key_); }

  std::optional<std::u16string> ReadText(const std::u16string& name) const override {
    DWORD type = 0;
    DWORD size = 0;
    LONG status = RegQueryValueExW(key_, W(name), nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS)
      throw ERegistryException(RuntimeMessage(RuntimeText::RegistryGetDataFailed, name));
    if (type != REG_SZ && type != REG_EXPAND_SZ)
      throw ERegistryException(RuntimeMessage(RuntimeText::RegistryInvalidDataType, name));
    // The size is in bytes: 10 bytes make 5 units, plus one spare for a terminator, since the
    // registry can hold strings stored without one.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD bufferSize = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    status = RegQueryValueExW(key_, W(name), nullptr, &type,
                              reinterpret_cast<BYTE*>(buffer.data()), &bufferSize);
    if (status != ERROR_SUCCESS)
      throw ERegistryException(RuntimeMessage(RuntimeText::RegistryGetDataFailed, name));
    buffer.back() = L'\0';
    const std::wstring text(buffer.data());
    return std::u16string(text.begin(), text.end());
  }

  std::optional<int32_t> ReadInteger(const std::u16string& name) const override {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    const LONG status =
        RegQueryValueExW(key_, W(name), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    // ERROR_MORE_DATA means the value exceeds four bytes, so it is reported below as a wrong type,
    // not as a failed read.
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
      throw ERegistryException(RuntimeMessage(RuntimeText::RegistryGetDataFailed, name));
    if (type != REG_DWORD || status == ERROR_MORE_DATA)
      throw ERegistryException(RuntimeMessage(RuntimeText::RegistryInvalidDataType, name));
    return static_cast<int32_t>(value);
  }

  void WriteText(const std::u16string& name, const std::u16string& value) override {
    // Counts bytes and includes the terminator, as REG_SZ data requires: "abc" takes 8.
    const DWORD size = static_cast<DWORD>((value.size() + 1) * sizeof(char16_t));
    if (RegSetValueExW(key_, W(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       size) != ERROR_SUCCESS)
      throw ERegistryException(RuntimeMessage(RuntimeText::RegistrySetDataFailed, name));
  }

  void WriteInteger(const std::u16string& name, int32_t value) override {
    const DWORD data = static_cast<DWORD>(value);
    if (RegSetValueExW(key_, W(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                       sizeof data) != ERROR_SUCCESS)
      throw ERegistryException(RuntimeMessage(RuntimeText::RegistrySetDataFailed, name));
  }

private:
  HKEY key_;
};

}  // namespace

std::unique_ptr<SettingsKey> SettingsKey::OpenOrCreate(const std::u16string& path) {
  HKEY key = nullptr;
  const std::wstring keyPath = KeyPath(path);
  if (RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return std::make_unique<RegistryKey>(key);
}

void SettingsKey::DeleteTree(const std::u16string& path) {
  RegDeleteTreeW(HKEY_CURRENT_USER, KeyPath(path).c_str());
  // RegDeleteKeyW refuses a key that still has subkeys, so the tree must be emptied first. Both
  // results are ignored, and the caller learns of no failure.
  RegDeleteKeyW(HKEY_CURRENT_USER, KeyPath(path).c_str());
}

}  // namespace ambrel::platform
