// Natively a library named "name.dll" is the shared object "name.so". The
// search goes first to the folder in AMBREL_LIBRARY_DIR, the process-wide
// counterpart of SetDllDirectoryW, then to the loader's default search.
#include "platform/Library.h"

#include "platform/Exceptions.h"
#include "platform/TextConversion.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace ambrel::platform {

namespace {

constexpr const char* kSearchVariable = "AMBREL_LIBRARY_DIR";

std::string SharedObjectName(const std::u16string& name) {
  std::string file = Narrow(name);
  const std::string dll = ".dll";
  if (file.size() > dll.size() && file.compare(file.size() - dll.size(), dll.size(), dll) == 0)
    file.replace(file.size() - dll.size(), dll.size(), ".so");
  return file;
}

bool FileExists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

// dlerror()'s text of the last failed dlopen on this thread.
std::u16string LoaderReason() {
  const char* text = dlerror();
  return FromUtf8(text ? text : "the library could not be loaded");
}

}  // namespace

LibraryHandle LoadLibraryByName(const std::u16string& name) {
  std::u16string ignored;
  return LoadLibraryByName(name, ignored);
}

LibraryHandle LoadLibraryByName(const std::u16string& name, std::u16string& reason) {
  const std::string file = SharedObjectName(name);
  const char* directory = std::getenv(kSearchVariable);
  // A file in the search directory that cannot be loaded is the reason
  // given, although the default search is still tried after it.
  std::u16string directoryReason;
  if (directory && *directory && file.find('/') == std::string::npos) {
    const std::string path = std::string(directory) + "/" + file;
    if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    if (FileExists(path)) directoryReason = LoaderReason();
  }
  if (void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
  const std::u16string searchReason = LoaderReason();
  reason = directoryReason.empty() ? searchReason : directoryReason;
  return nullptr;
}

void* FindFunction(LibraryHandle library, const char* name) {
  if (!library) return nullptr;
  return dlsym(library, name);
}

void ReleaseLibrary(LibraryHandle library) {
  if (library) dlclose(library);
}

void SetLibrarySearchDirectory(const std::u16string& directory) {
  if (directory.empty())
    unsetenv(kSearchVariable);
  else
    setenv(kSearchVariable, Narrow(directory).c_str(), 1);
}

}  // namespace ambrel::platform
