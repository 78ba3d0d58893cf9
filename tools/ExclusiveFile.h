// Files created without ever replacing one: a new file is made only where
// no file of that name exists, and a finished file is given its final name
// only where that name is free (atomically: another program writing the
// same folder at the same moment cannot take the name between the check
// and the rename). Failures carry the system's own reason ("No space left
// on device", "File name too long"). Names are UTF-8. No state; any thread.
#pragma once

#include <string>

namespace ambrel::tools {

enum class FileOutcome {
  Done,    // the file was made, or renamed
  Exists,  // a file of that name is there already: nothing was changed
  Failed,  // the system refused; `reason` says why
};

struct FileResult {
  FileOutcome outcome = FileOutcome::Done;
  std::string reason;  // the system's text, for Failed
  bool Done() const { return outcome == FileOutcome::Done; }
};

// Makes `path` if no file of that name exists and writes `bytes` into it.
// A file that cannot be written in full is removed again.
FileResult CreateNewFile(const std::string& path, const std::string& bytes);

// Gives the file `from` the name `to`. Without `replace` only if no file has
// that name (Exists otherwise, and `from` stays); with it, a file there is
// replaced.
FileResult RenameFile(const std::string& from, const std::string& to, bool replace);

// Removes `path` if it exists; false only when it stays.
bool RemoveFile(const std::string& path);

}  // namespace ambrel::tools
