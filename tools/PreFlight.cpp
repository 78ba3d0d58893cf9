#include "tools/PreFlight.h"

#include "tools/ExclusiveFile.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace ambrel::tools {

namespace fs = std::filesystem;

namespace {

// The longest file name a folder entry holds on the systems the tool runs
// on (bytes natively, UTF-16 units under Windows: the stricter is kept).
constexpr std::size_t kLongestName = 255;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

bool DeviceName(const std::string& name) {
  std::string stem = Upper(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (stem == device) return true;
  if (stem.size() == 4 && (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0))
    return stem[3] >= '1' && stem[3] <= '9';
  return false;
}

std::optional<std::string> FileNameProblem(const std::string& folder, const std::string& base,
                                           const std::string& longestSuffix) {
  if (DeviceName(base)) return "\"" + base + "\" is the name of a device under Windows, not of a file";
  const std::string longest = base + longestSuffix + ".part";
  if (longest.size() > kLongestName) {
    return "the file name \"" + base + longestSuffix + "\" is " + std::to_string((base + longestSuffix).size()) +
           " bytes long; a folder entry holds at most " + std::to_string(kLongestName - 5) +
           " (with the part file's \".part\")";
  }
  // The system has the last word: a file of the longest name is made and
  // removed again.
  const std::string probe = (fs::u8path(folder) / fs::u8path(longest)).u8string();
  const FileResult made = CreateNewFile(probe, "");
  if (made.outcome == FileOutcome::Failed)
    return "the system refuses the file name \"" + base + longestSuffix + "\": " + made.reason;
  if (made.Done()) RemoveFile(probe);
  return std::nullopt;
}

std::string ByteText(uint64_t bytes) {
  char text[32];
  if (bytes < 1000000) {
    std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>((bytes + 999) / 1000));
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  }
  return text;
}

std::optional<std::string> SpaceProblem(const std::string& folder, uint64_t bytes) {
  std::error_code error;
  // With a trailing separator: the MinGW runtime measures the folder a
  // path without one is in, which may be another file system.
  const fs::space_info space = fs::space(fs::u8path(folder) / fs::path(), error);
  if (error) return std::nullopt;  // a system that does not say: the writes will tell
  if (space.available >= bytes) return std::nullopt;
  return "not enough free space in " + folder + " for the next frame: " + ByteText(bytes) + " needed, " +
         ByteText(space.available) + " free";
}

}  // namespace ambrel::tools
