// A block of memory mapped in two processes: the supervisor creates it under
// a fresh name, its worker opens it by that name; each side maps it
// read-write. Pixels are read out into it by the worker's plug-in and read by
// the supervisor with no copy. Win32: a paging-file section named
// "Local\ambrel-PID-N-RANDOM"; POSIX: a shm_open object "/ambrel-PID-N-RANDOM"
// (0600). Any thread; one owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace ambrel::hostkit {

class SharedMemory {
public:
  // A new block of `bytes` under a name no other block has; nullptr and the
  // reason in `error` when it cannot be made (a size of zero among them).
  static std::unique_ptr<SharedMemory> Create(std::size_t bytes, std::string& error);
  // The block that Create made under `name`, at least `bytes` long.
  static std::unique_ptr<SharedMemory> Open(const std::string& name, std::size_t bytes,
                                            std::string& error);
  // Unmaps it (and the creator removes the name, POSIX, unless it did).
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  void* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  const std::string& Name() const { return name_; }
  // POSIX: removes the name once the other side has the block open (the
  // memory stays while it is mapped), so that nothing is left behind however
  // either side ends; Win32: nothing (the section goes with its last handle).
  void RemoveName();

private:
  SharedMemory(void* data, std::size_t size, std::string name, std::uintptr_t handle, bool owner)
      : data_(data), size_(size), name_(std::move(name)), handle_(handle), named_(owner) {}
  // `prefix` + "ambrel-PID-N-RANDOM": a name not used before by this process.
  static std::string FreshName(const char* prefix, uint32_t process);

  void* data_;
  std::size_t size_;
  std::string name_;
  std::uintptr_t handle_;  // Win32: the section's handle
  bool named_;             // POSIX: the creator still has the name to remove
};

}  // namespace ambrel::hostkit
