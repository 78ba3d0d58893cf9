// What the worker tests look at beyond the host kit: whether a process still
// runs, and a file left open in an inheritable handle, to see whether a
// worker got it. Any thread of a test or of the test worker.
#pragma once

#include <cstdint>
#include <string>

namespace ambrel::hostkit::test {

// Whether process `id` runs (a zombie has ended).
bool ProcessRuns(uint32_t id);

// A fresh file of the test's own, open in a handle (descriptor) that any
// child would inherit unless the one starting it keeps it back; removed
// when it goes.
class InheritableFile {
public:
  InheritableFile();
  ~InheritableFile();
  InheritableFile(const InheritableFile&) = delete;
  InheritableFile& operator=(const InheritableFile&) = delete;
  bool Valid() const { return handle_ != kNone; }
  std::uintptr_t Handle() const { return handle_; }
  // The file's identity (device and index), the same in every process.
  const std::string& Identity() const { return identity_; }

  static constexpr std::uintptr_t kNone = ~std::uintptr_t{0};

private:
  std::uintptr_t handle_ = kNone;
  std::string identity_;
  std::string path_;
};

// Whether `handle` is open in this process on the file of `identity`.
bool HoldsFile(std::uintptr_t handle, const std::string& identity);

}  // namespace ambrel::hostkit::test
