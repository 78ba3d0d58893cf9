/*
 * Counts the process's threads by the name each one shows in /proc/self/task; a thread whose name
 * cannot be read is left out.
 */
#include "support/PluginThreads.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace ambrel::test {

int PluginThreadCount() {
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "ambrel-worker") ++count;
  }
  return count;
}

}  // namespace ambrel::test
