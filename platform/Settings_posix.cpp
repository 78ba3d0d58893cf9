// The native settings store: the current user's registry, kept in files.
// A key is a folder under $XDG_CONFIG_HOME/ambrel-registry (or
// ~/.config/ambrel-registry), with its path in lower case, as registry keys
// compare without regard to case; its values are the lines of the file
// "values" in that folder: name, type ("sz" or "dword") and data, separated
// by tabs, in UTF-8. Every write replaces the file whole: it writes a
// temporary file of its own (named for the writing process and its write,
// so that processes sharing the store never write into each other's) and
// renames it over "values".
#include "platform/Settings.h"

#include "platform/Exceptions.h"
#include "platform/RuntimeText.h"
#include "platform/TextConversion.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <variant>

namespace ambrel::platform {

namespace {

namespace fs = std::filesystem;

using Value = std::variant<std::u16string, int32_t>;
using Values = std::map<std::string, std::pair<std::u16string, Value>>;  // by lower-case name

// Held for the whole of each read, write, open and delete, so that another thread of this process
// cannot come between reading the values file and replacing it. It is not recursive: the helpers
// below rely on the caller holding it and do not take it.
std::mutex storeMutex;

// Folds ASCII letters only; the UTF-8 bytes of other characters pass unchanged, so É and é stay
// different names.
std::string Lower(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Escapes tabs, newlines and backslashes of a stored text.
std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    // The backslash needs its own escape, or a text holding a backslash and a t would come back as
    // a tab.
    if (c == '\\') out += "\\\\";
    else if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      // An escaped backslash takes the last case, as does an unknown escape, which loses only its
      // backslash.
      out += next == 't' ? '\t' : next == 'n' ? '\n' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

fs::path StoreRoot() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    return fs::path(config) / "ambrel-registry";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/tmp") / ".config" / "ambrel-registry";
}

fs::path KeyFolder(const std::u16string& path) {
  fs::path folder = StoreRoot();
  std::string part;
  for (const char16_t c : path) {
    if (c == u'\\') {
      if (!part.empty()) folder /= Lower(part);
      part.clear();
    } else {
      part += ToUtf8(std::u16string_view(&c, 1));
    }
  }
  if (!part.empty()) folder /= Lower(part);
  return folder;
}

bool ReadValues(const fs::path& folder, Values& values) {
  std::ifstream in(folder / "values");
  // No file yet means a key without values and succeeds. A file that exists but cannot be opened
  // is a failure, which keeps Write from replacing it with one that holds only the new value.
  if (!in) return !fs::exists(folder / "values");
  std::string line;
  while (std::getline(in, line)) {
    const size_t t1 = line.find('\t');
    const size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    // A line with fewer than two tabs is skipped, and is gone after the next write.
    if (t2 == std::string::npos) continue;
    const std::u16string name = FromUtf8(Unescape(line.substr(0, t1)));
    const std::string type = line.substr(t1 + 1, t2 - t1 - 1);
    const std::string data = Unescape(line.substr(t2 + 1));
    if (type == "dword")
      values[Lower(ToUtf8(name))] = {name, static_cast<int32_t>(std::strtol(data.c_str(), nullptr, 10))};
    else
      values[Lower(ToUtf8(name))] = {name, FromUtf8(data)};
  }
  return true;
}

// The temporary file of one write: "values." with the process id and the
// process's count of writes, then ".new".
fs::path TemporaryValuesFile(const fs::path& folder) {
  static unsigned long writes = 0;  // under storeMutex
  return folder / ("values." + std::to_string(static_cast<long>(getpid())) + "." + std::to_string(++writes) + ".new");
}

bool WriteValues(const fs::path& folder, const Values& values) {
  const fs::path temporary = TemporaryValuesFile(folder);
  std::error_code error;
  {
    std::ofstream out(temporary, std::ios::trunc);
    if (!out) return false;
    for (const auto& [key, entry] : values) {
      const auto& [name, value] = entry;
      out << Escape(ToUtf8(name)) << '\t';
      if (const auto* number = std::get_if<int32_t>(&value))
        out << "dword\t" << *number << '\n';
      else
        out << "sz\t" << Escape(ToUtf8(std::get<std::u16string>(value))) << '\n';
    }
    if (!out.flush()) {
      out.close();
      fs::remove(temporary, error);
      return false;
    }
  }
  fs::rename(temporary, folder / "values", error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
  }
  return !error;
}

class FileKey final : public SettingsKey {
public:
  explicit FileKey(fs::path folder) : folder_(std::move(folder)) {}

  std::optional<std::u16string> ReadText(const std::u16string& name) const override {
    const auto value = Read(name);
    if (!value) return std::nullopt;
    if (const auto* text = std::get_if<std::u16string>(&*value)) return *text;
    throw ERegistryException(RuntimeMessage(RuntimeText::RegistryInvalidDataType, name));
  }

  std::optional<int32_t> ReadInteger(const std::u16string& name) const override {
    const auto value = Read(name);
    if (!value) return std::nullopt;
    if (const auto* number = std::get_if<int32_t>(&*value)) return *number;
    throw ERegistryException(RuntimeMessage(RuntimeText::RegistryInvalidDataType, name));
  }

  void WriteText(const std::u16string& name, const std::u16string& value) override {
    Write(name, value);
  }
  void WriteInteger(const std::u16string& name, int32_t value) override { Write(name, value); }

private:
  // Reads the file anew each time, so key objects on the same folder see each other's writes.
  std::optional<Value> Read(const std::u16string& name) const {
    std::lock_guard<std::mutex> lock(storeMutex);
    Values values;
    if (!ReadValues(folder_, values))
      throw ERegistryException(RuntimeMessage(RuntimeText::RegistryGetDataFailed, name));
    const auto it = values.find(Lower(ToUtf8(name)));
    if (it == values.end()) return std::nullopt;
    return it->second.second;
  }

  void Write(const std::u16string& name, Value value) {
    std::lock_guard<std::mutex> lock(storeMutex);
    Values values;
    // A failed read stops here, before anything is written. Otherwise the comma sets the value
    // first and the result of WriteValues decides; an existing entry takes on the new type and the
    // new spelling of its name.
    if (!ReadValues(folder_, values) ||
        !(values[Lower(ToUtf8(name))] = {name, std::move(value)}, WriteValues(folder_, values)))
      throw ERegistryException(RuntimeMessage(RuntimeText::RegistrySetDataFailed, name));
  }

  fs::path folder_;
};

}  // namespace

std::unique_ptr<SettingsKey> SettingsKey::OpenOrCreate(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(storeMutex);
  const fs::path folder = KeyFolder(path);
  std::error_code error;
  fs::create_directories(folder, error);
  // The error is not looked at: what counts is whether the folder is there now, whether just made
  // or older.
  if (!fs::is_directory(folder)) return nullptr;
  return std::make_unique<FileKey>(folder);
}

void SettingsKey::DeleteTree(const std::u16string& path) {
  std::lock_guard<std::mutex> lock(storeMutex);
  std::error_code error;
  // A missing key or a failed removal passes silently. A FileKey still open on a removed folder
  // finds no values, and its writes raise until the key is created again.
  fs::remove_all(KeyFolder(path), error);
}

}  // namespace ambrel::platform
