#include "platform/Settings.h"

#include "platform/Runtime.h"

#include <map>
#include <mutex>
#include <variant>

namespace ambrel::platform {

namespace {

using Value = std::variant<std::u16string, int32_t>;

// The native settings store: keys by path, values by name, for the life of
// the process.
struct Store {
  std::mutex mutex;
  std::map<std::u16string, std::map<std::u16string, Value>> keys;
  bool failOpen = false;
  std::u16string failWriteName;
};

Store& TheStore() {
  static Store store;
  return store;
}

// Key and value names compare without regard to ASCII case, as in the
// registry.
std::u16string UpperCaseAscii(std::u16string text) {
  for (auto& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 0x20);
  return text;
}

std::u16string KeyPath(const std::u16string& path) {
  size_t first = 0;
  size_t last = path.size();
  while (first < last && path[first] == u'\\') ++first;
  while (last > first && path[last - 1] == u'\\') --last;
  return UpperCaseAscii(path.substr(first, last - first));
}

class StoreKey final : public SettingsKey {
public:
  explicit StoreKey(std::u16string path) : path_(std::move(path)) {}

  std::optional<std::u16string> ReadText(const std::u16string& name) const override {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    const auto& values = store.keys[path_];
    const auto it = values.find(UpperCaseAscii(name));
    if (it == values.end()) return std::nullopt;
    if (const auto* text = std::get_if<std::u16string>(&it->second)) return *text;
    throw ERegistryException(RuntimeMessage(RuntimeText::RegistryInvalidDataType, name));
  }

  std::optional<int32_t> ReadInteger(const std::u16string& name) const override {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    const auto& values = store.keys[path_];
    const auto it = values.find(UpperCaseAscii(name));
    if (it == values.end()) return std::nullopt;
    if (const auto* number = std::get_if<int32_t>(&it->second)) return *number;
    throw ERegistryException(RuntimeMessage(RuntimeText::RegistryInvalidDataType, name));
  }

  void WriteText(const std::u16string& name, const std::u16string& value) override {
    Write(name, value);
  }
  void WriteInteger(const std::u16string& name, int32_t value) override { Write(name, value); }

private:
  void Write(const std::u16string& name, Value value) {
    Store& store = TheStore();
    std::lock_guard<std::mutex> lock(store.mutex);
    if (!store.failWriteName.empty() && store.failWriteName == name)
      throw ERegistryException(RuntimeMessage(RuntimeText::RegistrySetDataFailed, name));
    store.keys[path_][UpperCaseAscii(name)] = std::move(value);
  }

  std::u16string path_;
};

}  // namespace

std::unique_ptr<SettingsKey> SettingsKey::OpenOrCreate(const std::u16string& path) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  if (store.failOpen) return nullptr;
  const std::u16string key = KeyPath(path);
  store.keys[key];
  return std::make_unique<StoreKey>(key);
}

void SettingsKey::DeleteTree(const std::u16string& path) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  const std::u16string key = KeyPath(path);
  for (auto it = store.keys.begin(); it != store.keys.end();) {
    if (it->first == key || it->first.rfind(key + u"\\", 0) == 0)
      it = store.keys.erase(it);
    else
      ++it;
  }
}

void SetSettingsOpenFailure(bool fail) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  store.failOpen = fail;
}

void SetSettingsWriteFailure(const std::u16string& valueName) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> lock(store.mutex);
  store.failWriteName = valueName;
}

}  // namespace ambrel::platform
