#include "platform/Library.h"

#include "platform/Runtime.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace ambrel::platform {

namespace {

std::mutex searchMutex;
std::string searchDirectory;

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
  std::string directory;
  {
    std::lock_guard<std::mutex> lock(searchMutex);
    directory = searchDirectory;
  }
  if (!directory.empty() && file.find('/') == std::string::npos) {
    if (void* handle = dlopen((directory + "/" + file).c_str(), RTLD_NOW | RTLD_LOCAL))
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
  std::lock_guard<std::mutex> lock(searchMutex);
  searchDirectory = Narrow(directory);
}

}  // namespace ambrel::platform
