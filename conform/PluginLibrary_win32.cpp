/*
 * Loads a plug-in DLL, finds its exports by name, lists every exported name, and offers the path
 * helpers used around that. Loading happens in the constructor, and a failure is kept as text in
 * loadError_ rather than thrown. The other methods work on module_, and a null module_ makes each
 * of them answer with nothing. ExportNames reads the headers of the image mapped in memory, so it
 * needs the library to be still loaded.
 */
#include "conform/PluginLibrary.h"

#include <windows.h>

namespace ambrel::conform {
namespace {

const wchar_t* Wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

std::string SystemMessage(DWORD code) {
  char buffer[512] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, code, 0, buffer, sizeof buffer, nullptr);
  // FormatMessageA returns 0 when it has no text for the code, so the result is then just "error
  // 126". System texts end in a line break, which the loop below trims to keep reports on one
  // line.
  std::string text(buffer, length);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return "error " + std::to_string(code) + (text.empty() ? "" : ": " + text);
}

}  // namespace

PluginLibrary::PluginLibrary(const std::u16string& path) {
  // Must come before LoadLibraryW, because the DLLs the plug-in itself depends on are searched for
  // during the load. The setting holds for the whole process.
  SetDllDirectoryW(Wide(FolderOf(path)));
  module_ = LoadLibraryW(Wide(path));
  // GetLastError is read at once, as a later system call could replace the code.
  if (module_ == nullptr) loadError_ = SystemMessage(GetLastError());
}

PluginLibrary::~PluginLibrary() { Unload(); }

void PluginLibrary::Unload() {
  if (module_) FreeLibrary(static_cast<HMODULE>(module_));
  // Cleared so that the destructor, or a second Unload, does not free the module twice. Addresses
  // from Find are no longer valid after this.
  module_ = nullptr;
}

const void* PluginLibrary::Find(const char* name) const {
  if (!module_) return nullptr;
  return reinterpret_cast<const void*>(GetProcAddress(static_cast<HMODULE>(module_), name));
}

std::vector<std::string> PluginLibrary::ExportNames() const {
  std::vector<std::string> names;
  if (!module_) return names;
  const auto* base = static_cast<const unsigned char*>(module_);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return names;
  // The 32-bit header layout puts the data directory at a different offset than the 64-bit one, so
  // this fits 32-bit modules only.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE) return names;
  const IMAGE_DATA_DIRECTORY& directory =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (directory.VirtualAddress == 0 || directory.Size == 0) return names;
  const auto* exports =
      reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
  // The table holds offsets relative to the module base, hence base is added to each entry.
  // Functions exported by ordinal alone have no entry here.
  const auto* nameTable = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD k = 0; k < exports->NumberOfNames; ++k)
    names.emplace_back(reinterpret_cast<const char*>(base + nameTable[k]));
  return names;
}

std::u16string FolderOf(const std::u16string& path) {
  const std::size_t end = path.find_last_of(u"\\/");
  // The separator is kept: "C:\cam\x.dll" gives "C:\cam\", and a bare "x.dll" gives ".\".
  return end == std::u16string::npos ? std::u16string(u".\\") : path.substr(0, end + 1);
}

std::u16string BaseNameOf(const std::u16string& path) {
  const std::size_t start = path.find_last_of(u"\\/");
  std::u16string name = start == std::u16string::npos ? path : path.substr(start + 1);
  const std::size_t dot = name.find_last_of(u'.');
  // Only the last extension goes, so "cam.v2.dll" gives "cam.v2"; a name whose only dot comes
  // first, such as ".dll", stays whole.
  return dot == std::u16string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::u16string AbsolutePath(const std::u16string& path) {
  wchar_t buffer[MAX_PATH * 4] = {};
  const DWORD length = GetFullPathNameW(Wide(path), MAX_PATH * 4, buffer, nullptr);
  // Zero means failure, and a length of at least the buffer size means the result did not fit.
  // Either way the caller gets its path back unchanged.
  if (length == 0 || length >= MAX_PATH * 4) return path;
  return std::u16string(reinterpret_cast<const char16_t*>(buffer), length);
}

bool FileExists(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace ambrel::conform
