// Shared blocks under Windows: a section backed by the paging file, named in
// the session's namespace, and a view of it.
#include "hostkit/SharedMemory.h"

#include "platform/TextConversion.h"

#include <windows.h>

namespace ambrel::hostkit {
namespace {

// Reads the thread's last error, so callers build the text before CloseHandle, which could replace
// that value.
std::string SystemError(const std::string& what) {
  return what + " failed: error " + std::to_string(GetLastError());
}

// wchar_t holds one UTF-16 unit under Windows, so the units are copied one for one, surrogate
// pairs included.
std::wstring Wide(const std::string& text) {
  const std::u16string units = FromUtf8(text);
  return std::wstring(units.begin(), units.end());
}

}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::Create(std::size_t bytes, std::string& error) {
  if (bytes == 0) {
    error = "a shared block of 0 bytes was asked for";
    return nullptr;
  }
  for (int attempt = 0;; ++attempt) {
    const std::string name = FreshName("Local\\", GetCurrentProcessId());
    // Widened to 64 bits so that the shift by 32 is defined where size_t has only 32. A size of 5
    // GiB, 0x140000000, splits into high 1 and low 0x40000000.
    const uint64_t size = bytes;
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                        static_cast<DWORD>(size >> 32), static_cast<DWORD>(size),
                                        Wide(name).c_str());
    // For a name in use the call still succeeds and returns a handle to the existing section, so
    // only the last error tells a new block from another's. That handle must be closed before the
    // next name is tried.
    if (section && GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(section);
      // Attempts 0 to 7 retry; the ninth collision is reported.
      if (attempt < 8) continue;
      error = "the shared block " + name + " exists already";
      return nullptr;
    }
    if (!section) {
      error = SystemError("CreateFileMappingW " + name);
      return nullptr;
    }
    void* data = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
    if (!data) {
      error = SystemError("MapViewOfFile " + name);
      CloseHandle(section);
      return nullptr;
    }
    // The section handle stays open for the object's lifetime and is closed by the destructor.
    return std::unique_ptr<SharedMemory>(
        new SharedMemory(data, bytes, name, reinterpret_cast<std::uintptr_t>(section), true));
  }
}

std::unique_ptr<SharedMemory> SharedMemory::Open(const std::string& name, std::size_t bytes,
                                                 std::string& error) {
  if (bytes == 0) {
    error = "a shared block of 0 bytes was asked for";
    return nullptr;
  }
  HANDLE section = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, Wide(name).c_str());
  if (!section) {
    error = SystemError("OpenFileMappingW " + name);
    return nullptr;
  }
  // A view longer than the section is refused.
  void* data = MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, bytes);
  if (!data) {
    error = SystemError("MapViewOfFile " + name + " for " + std::to_string(bytes) + " bytes");
    CloseHandle(section);
    return nullptr;
  }
  // This side holds its own handle and view, so the section outlives the creator's object until
  // these are released too.
  return std::unique_ptr<SharedMemory>(
      new SharedMemory(data, bytes, name, reinterpret_cast<std::uintptr_t>(section), false));
}

SharedMemory::~SharedMemory() {
  UnmapViewOfFile(data_);
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// Clears only the flag, which the destructor here does not read; the name stays usable while the
// section exists.
void SharedMemory::RemoveName() { named_ = false; }

}  // namespace ambrel::hostkit
