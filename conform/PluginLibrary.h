// A plug-in file loaded into the checker's process as a host loads it: by
// its full path, with its own folder added to the DLL search path so that
// the libraries it loads by plain name (a camera vendor's library kept
// beside it) are found there. Also reads the names of its export table.
// Use from the checker's main thread.
#pragma once

#include <string>
#include <vector>

namespace ambrel::conform {

class PluginLibrary {
public:
  // Loads the file; Loaded() tells whether that worked.
  explicit PluginLibrary(const std::u16string& path);
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  bool Loaded() const { return module_ != nullptr; }
  // The system's reason when the load failed.
  const std::string& LoadError() const { return loadError_; }
  // The address of an export found by exactly this name, or null.
  const void* Find(const char* name) const;
  // Every name of the export table, as written there.
  std::vector<std::string> ExportNames() const;
  // Unloads now (the destructor does it otherwise).
  void Unload();

private:
  void* module_ = nullptr;
  std::string loadError_;
};

// The folder of a path, with its trailing separator; the file name without
// folder and extension ("Ambrel" for C:\x\Ambrel.dll).
std::u16string FolderOf(const std::u16string& path);
std::u16string BaseNameOf(const std::u16string& path);
// The absolute form of a path given on the command line.
std::u16string AbsolutePath(const std::u16string& path);
bool FileExists(const std::u16string& path);

}  // namespace ambrel::conform
