// The names of a sequence's files: a template such as
// "{object}_{type}_{exp}s_{n:04}" expanded for each frame, with a counter
// that takes the next number whose files do not exist yet, so that no file
// is ever overwritten unless asked; and the output folder's check. Used on
// the host's thread.
#pragma once

#include "tools/FrameType.h"

#include <optional>
#include <string>
#include <vector>

namespace ambrel::tools {

struct NameFields {
  std::string object;   // empty: "frame"
  FrameType type = FrameType::Light;
  double exposureSeconds = 0.0;
  std::string filter;
  int binX = 1;
  int binY = 1;
};

// What is wrong with a template (an unknown or unclosed field, a path
// separator), or nothing.
std::optional<std::string> TemplateProblem(const std::string& nameTemplate);

// The template with its fields filled in and the counter `n`; characters
// that no file name may hold become '-'.
std::string ExpandName(const std::string& nameTemplate, const NameFields& fields, int n);

bool HasCounter(const std::string& nameTemplate);

class FrameNamer {
public:
  // `extensions` are the files a frame may leave (".fits", ".png", ...;
  // "{}" stands for the base name: "failed/{}_FAILED.fits").
  FrameNamer(std::string folder, std::string nameTemplate, bool overwrite, int frames,
             std::vector<std::string> extensions);

  // The base name (without extension, within the folder) of the next frame.
  std::string Next(const NameFields& fields);

private:
  bool Taken(const std::string& base) const;

  std::string folder_;
  std::string template_;
  bool overwrite_;
  bool counterAdded_;
  std::vector<std::string> extensions_;
  int counter_ = 0;  // the last number given
};

// Creates the folder if needed and checks that a file can be written there;
// throws std::runtime_error with the reason.
void CheckWritableFolder(const std::string& folder);

// Writes `bytes` to a part file of its own beside `path` (path + ".part")
// and renames it to `path` once complete, replacing a file there; throws
// std::runtime_error with the system's reason, and leaves no part file.
void WriteFileAtomically(const std::string& path, const std::string& bytes);

}  // namespace ambrel::tools
