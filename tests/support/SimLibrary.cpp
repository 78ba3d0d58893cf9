#include "support/SimLibrary.h"

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace ambrel::test {
namespace {

#if defined(_WIN32)
constexpr char kSeparator = '\\';
constexpr const char* kFileName = "libfli.dll";

// 8-bit (ANSI) paths: the build folders are plain ASCII.
std::string ProgramPath() {
  std::vector<char> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) throw std::runtime_error("cannot find the test program's file name");
    // A result equal to the buffer size means the path was cut off, so the buffer doubles and the
    // call is repeated.
    if (length < path.size()) return std::string(path.data(), length);
    path.resize(path.size() * 2);
  }
}

void* Load(const std::string& path) { return LoadLibraryA(path.c_str()); }
void* Symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void Unload(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
#else
constexpr char kSeparator = '/';
constexpr const char* kFileName = "libfli.so";

std::string ProgramPath() {
  std::vector<char> path(4096);
  // readlink adds no terminator and cuts silently, so a completely filled buffer counts as
  // failure.
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) {
    throw std::runtime_error("cannot find the test program's file name");
  }
  return std::string(path.data(), static_cast<std::size_t>(length));
}

// RTLD_NOW makes unresolved symbols fail here rather than at a later call; RTLD_LOCAL keeps the
// exports out of the lookup for other libraries.
void* Load(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* Symbol(void* library, const char* name) { return dlsym(library, name); }
void Unload(void* library) { dlclose(library); }
#endif

std::string ProgramDirectory() {
  const std::string path = ProgramPath();
  const std::size_t end = path.find_last_of("/\\");
  return end == std::string::npos ? std::string(".") : path.substr(0, end);
}

// A text that a control function writes: asked for its length first.
template <typename Copy>
std::string ReadText(Copy copy) {
  // One more byte than the reported length, for the terminator.
  std::vector<char> buffer(copy(nullptr, 0) + std::size_t{1});
  const uint32_t length = copy(buffer.data(), static_cast<uint32_t>(buffer.size()));
  // The text may have grown between the two calls: if the first reports 10 and the second 14, the
  // buffer has 11 bytes and 10 characters are returned.
  return std::string(buffer.data(), length < buffer.size() ? length : buffer.size() - 1);
}

}  // namespace

std::string SimLibrary::Directory(const std::string& variant) {
  return ProgramDirectory() + kSeparator + ".." + kSeparator + "sim" + kSeparator + variant +
         kSeparator;
}

std::string SimLibrary::Path(const std::string& variant) { return Directory(variant) + kFileName; }

SimLibrary::SimLibrary(const std::string& variant, bool reset) : handle_(Load(Path(variant))) {
  if (handle_ == nullptr) throw std::runtime_error("cannot load " + Path(variant));
#define AMBREL_SIM_RESOLVE_VENDOR(name) vendor_.name = reinterpret_cast<T##name>(Find(#name));
  // A missing camera function just stays null, as some variants lack exports on purpose; a missing
  // control function is an error.
  AMBREL_FLI_FUNCTIONS(AMBREL_SIM_RESOLVE_VENDOR)
#undef AMBREL_SIM_RESOLVE_VENDOR
  bool complete = true;
#define AMBREL_SIM_RESOLVE_CONTROL(name, result, parameters)               \
  control_.name = reinterpret_cast<TSimFLI_##name>(Find("SimFLI_" #name)); \
  complete = complete && control_.name != nullptr;
  AMBREL_SIM_CONTROL_FUNCTIONS(AMBREL_SIM_RESOLVE_CONTROL)
#undef AMBREL_SIM_RESOLVE_CONTROL
  if (!complete) {
    // The destructor does not run when a constructor throws, so the load is released here.
    Unload(handle_);
    throw std::runtime_error(Path(variant) + " lacks control functions");
  }
  if (reset) control_.Reset();
}

SimLibrary::~SimLibrary() { Unload(handle_); }

void* SimLibrary::Find(const char* name) const { return Symbol(handle_, name); }

std::string SimLibrary::CallLog() const { return ReadText(control_.CallLog); }

std::string SimLibrary::BadHandleCallLog() const { return ReadText(control_.BadHandleCallLog); }

std::vector<double> SimLibrary::LastCallArgs(const char* function) const {
  // With no buffer the call only reports the number of arguments; zero or less gives an empty
  // result.
  const int32_t count = control_.LastCallArgs(function, nullptr, 0);
  if (count <= 0) return {};
  std::vector<double> args(static_cast<std::size_t>(count));
  control_.LastCallArgs(function, args.data(), count);
  return args;
}

}  // namespace ambrel::test
