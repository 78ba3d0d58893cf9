// Shared blocks on POSIX: shm_open, ftruncate and a MAP_SHARED mapping.
#include "hostkit/SharedMemory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ambrel::hostkit {
namespace {

std::string SystemError(const std::string& what, int error) {
  return what + " failed: " + std::strerror(error);
}

// Maps `bytes` of the object `fd` and closes it; nullptr when that fails.
void* MapAndClose(int fd, std::size_t bytes, std::string& error) {
  // The mapping keeps its own reference to the object, so the descriptor can be closed whether or
  // not mmap succeeded.
  void* data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // Saved before close, which may overwrite errno.
  const int mapError = errno;
  close(fd);
  if (data != MAP_FAILED) return data;
  error = SystemError("mmap", mapError);
  return nullptr;
}

}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::Create(std::size_t bytes, std::string& error) {
  if (bytes == 0) {
    error = "a shared block of 0 bytes was asked for";
    return nullptr;
  }
  for (int attempt = 0;; ++attempt) {
    const std::string name = FreshName("/", static_cast<uint32_t>(getpid()));
    // O_EXCL makes a name already in use fail with EEXIST instead of joining another block.
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // Attempts 0 to 7 go round again with a fresh name; a ninth collision is reported as an error.
    if (fd < 0 && errno == EEXIST && attempt < 8) continue;
    if (fd < 0) {
      error = SystemError("shm_open " + name, errno);
      return nullptr;
    }
    // A new object has length 0, and touching mapped pages beyond its end raises SIGBUS, so it
    // gets its size before it is mapped.
    if (ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
      error = SystemError("ftruncate " + name, errno);
      close(fd);
      shm_unlink(name.c_str());
      return nullptr;
    }
    void* data = MapAndClose(fd, bytes, error);
    if (!data) {
      // No SharedMemory exists yet whose destructor would remove the name, so each failure after
      // shm_open unlinks it here.
      shm_unlink(name.c_str());
      return nullptr;
    }
    return std::unique_ptr<SharedMemory>(new SharedMemory(data, bytes, name, 0, true));
  }
}

std::unique_ptr<SharedMemory> SharedMemory::Open(const std::string& name, std::size_t bytes,
                                                 std::string& error) {
  if (bytes == 0) {
    error = "a shared block of 0 bytes was asked for";
    return nullptr;
  }
  const int fd = shm_open(name.c_str(), O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) {
    error = SystemError("shm_open " + name, errno);
    return nullptr;
  }
  struct stat facts {};
  // mmap would accept a length beyond the object's end and fail only on access, so the size is
  // compared first.
  if (fstat(fd, &facts) != 0 || static_cast<std::size_t>(facts.st_size) < bytes) {
    error = "the shared block " + name + " holds " + std::to_string(facts.st_size) +
            " bytes, fewer than the " + std::to_string(bytes) + " asked for";
    close(fd);
    return nullptr;
  }
  void* data = MapAndClose(fd, bytes, error);
  if (!data) return nullptr;
  // The size kept is the one asked for, even if the object is longer, since munmap needs the
  // mapped length. With `false` this side never unlinks the name.
  return std::unique_ptr<SharedMemory>(new SharedMemory(data, bytes, name, 0, false));
}

SharedMemory::~SharedMemory() {
  munmap(data_, size_);
  RemoveName();
}

void SharedMemory::RemoveName() {
  // Makes a second call harmless: after an early RemoveName the destructor's call does nothing,
  // and on the opening side both do nothing.
  if (!named_) return;
  shm_unlink(name_.c_str());
  named_ = false;
}

}  // namespace ambrel::hostkit
