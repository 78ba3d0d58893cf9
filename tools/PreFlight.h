// The checks before anything is exposed, so that no exposure is lost to a
// file that cannot be written afterwards: the names a template gives are
// names the system accepts (no device names such as CON or COM1, which
// Windows refuses whatever the extension, no name longer than a folder
// entry holds, and a trial file of that name made and removed again), and
// the output folder has room for the next frame. No state; host's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ambrel::tools {

// What is wrong with `base` (a frame's name without extension) as the name
// of files in `folder`, or nothing. `longestSuffix` is the longest ending a
// frame's file takes ("_FAILED.fits").
std::optional<std::string> FileNameProblem(const std::string& folder, const std::string& base,
                                           const std::string& longestSuffix);

// A name that Windows keeps for a device (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9), with or without an extension, in any case.
bool DeviceName(const std::string& name);

// Why `folder` has no room for `bytes` more, or nothing.
std::optional<std::string> SpaceProblem(const std::string& folder, uint64_t bytes);

// Bytes as a reader sees them: "840 KB", "3.2 MB".
std::string ByteText(uint64_t bytes);

}  // namespace ambrel::tools
