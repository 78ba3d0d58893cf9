/*
 * Asks Linux's /proc for a process's state and fstat for what a descriptor is open on. A file is
 * known by its device and inode, which stay the same in another process, so the identity taken
 * when the file is made can be compared there.
 */
#include "WorkerProbe.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ambrel::hostkit::test {
namespace {

// Gives "" for a descriptor that is not open.
std::string IdentityOf(int fd) {
  struct stat facts {};
  if (fstat(fd, &facts) != 0) return "";
  return std::to_string(facts.st_dev) + ":" + std::to_string(facts.st_ino);
}

}  // namespace

bool ProcessRuns(uint32_t id) {
  const std::string path = "/proc/" + std::to_string(id) + "/stat";
  FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return false;
  char text[512] = {};
  const std::size_t got = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  // "PID (NAME) STATE ...": the state follows the name's closing parenthesis.
  const std::string stat(text, got);
  // The last parenthesis is searched because the name may hold some itself: in "7 (a) b) S" the
  // state is the S, two characters after the last one.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  const char state = stat[close + 2];
  return state != 'Z' && state != 'X';
}

InheritableFile::InheritableFile() {
  const char* folder = std::getenv("TMPDIR");
  std::string path = std::string(folder && *folder ? folder : "/tmp") + "/ambrel-inherit-XXXXXX";
  const int made = mkstemp(&path[0]);
  if (made < 0) return;
  // Without O_CLOEXEC, inherited unless kept back; well above the
  // descriptors a worker is given (0 to 4), which would replace it.
  const int fd = fcntl(made, F_DUPFD, 64);
  close(made);
  if (fd < 0) {
    // Removed here, since the destructor does nothing while handle_ is kNone.
    unlink(path.c_str());
    return;
  }
  handle_ = static_cast<std::uintptr_t>(fd);
  identity_ = IdentityOf(fd);
  path_ = path;
}

InheritableFile::~InheritableFile() {
  if (!Valid()) return;
  close(static_cast<int>(handle_));
  unlink(path_.c_str());
}

bool HoldsFile(std::uintptr_t handle, const std::string& identity) {
  // Without the check for empty, a failed query would match an identity that had failed too.
  return !identity.empty() && IdentityOf(static_cast<int>(handle)) == identity;
}

}  // namespace ambrel::hostkit::test
