/*
 * Leaves the test for a free name to the kernel: open with O_EXCL creates a file, and link gives a
 * finished one its final name, each failing with EEXIST where the name is taken. Only file systems
 * without hard links get a separate check before the rename. Errors travel as errno values that
 * Refused turns into text.
 */
#include "tools/ExclusiveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ambrel::tools {

namespace {

FileResult Refused(int error) { return FileResult{FileOutcome::Failed, std::strerror(error)}; }

}  // namespace

FileResult CreateNewFile(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno == EEXIST ? FileResult{FileOutcome::Exists, {}} : Refused(errno);
  std::size_t done = 0;
  int error = 0;
  while (done < bytes.size() && error == 0) {
    // write may take fewer bytes than asked: 4096 of 10000 leaves 5904 for the next pass. EINTR
    // simply repeats the call.
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0) {
      if (errno != EINTR) error = errno;
    } else {
      done += static_cast<std::size_t>(written);
    }
  }
  // close can report a write error that was delayed until then; an earlier error is kept.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0) return {};
  ::unlink(path.c_str());
  return Refused(error);
}

FileResult RenameFile(const std::string& from, const std::string& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0 ? FileResult{} : Refused(errno);
  // A hard link is made only under a free name; then the old name goes.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return {};
  }
  const int error = errno;
  if (error == EEXIST) return {FileOutcome::Exists, {}};
  if (error != EPERM && error != ENOTSUP && error != EOPNOTSUPP && error != ENOSYS) return Refused(error);
  // A file system without hard links: the check and the rename are apart.
  struct stat facts {};
  // lstat does not follow links, so even a dangling symbolic link counts as a taken name.
  if (::lstat(to.c_str(), &facts) == 0) return {FileOutcome::Exists, {}};
  return ::rename(from.c_str(), to.c_str()) == 0 ? FileResult{} : Refused(errno);
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

}  // namespace ambrel::tools
