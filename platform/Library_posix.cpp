// Natively a library named "name.dll" is the shared object "name.so". The
// search goes first to the folder in AMBREL_LIBRARY_DIR, the process-wide
// counterpart of SetDllDirectoryW, then to the loader's default search.
#include "platform/Library.h"

#include "platform/Exceptions.h"
#include "platform/TextConversion.h"

#include <dlfcn.h>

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

}  // namespace

LibraryHandle LoadLibraryByName(const std::u16string& name) {
  const std::string file = SharedObjectName(name);
  const char* directory = std::getenv(kSearchVariable);
  if (directory && *directory && file.find('/') == std::string::npos) {
    if (void* handle = dlopen((std::string(directory) + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL))
      return handle;
  }
  return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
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
