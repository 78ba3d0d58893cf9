// Writing a frame's files so that nothing is lost or replaced: each file is
// first written in full under a part name of its own (NAME.fits.part, or
// NAME.fits.2.part when another run writes that one), then given its name
// only where that name is free. The frame's first file claims the name:
// when another run took it meanwhile, the frame takes the counter's next
// number, so two runs writing one folder never overwrite each other; only
// `overwrite` replaces. A file that cannot be written leaves no part file,
// and the result names the system's reason and the files that were
// written before it. Used on the host's thread.
#pragma once

#include "tools/FileNames.h"

#include <optional>
#include <string>
#include <vector>

namespace ambrel::tools {

// One file of a frame: where it goes under the output folder, from the
// frame's base name ("{}.fits", "failed/{}_FAILED.fits"), and its bytes.
struct FramePiece {
  std::string pattern;
  std::string bytes;
};

struct WrittenFiles {
  std::vector<std::string> files;  // the paths written, in order
  std::string failure;             // empty when every piece was written
};

class FrameFileWriter {
public:
  // `namer` gives the candidate names; the writer asks it for the next one
  // after a collision.
  FrameFileWriter(std::string folder, FrameNamer& namer, bool overwrite);

  WrittenFiles Write(const NameFields& fields, const std::vector<FramePiece>& pieces);

private:
  std::string PathOf(const std::string& pattern, const std::string& base) const;

  std::string folder_;
  FrameNamer& namer_;
  bool overwrite_;
};

// `bytes` written in full to a part file beside `path`, then renamed to
// `path` where that name is free (or replacing it, with `replace`);
// `taken` when the name is taken. The part file never stays.
struct PublishResult {
  bool taken = false;  // the name was taken: nothing was written
  std::string failure;
};
PublishResult PublishFile(const std::string& path, const std::string& bytes, bool replace);

// Makes an empty file named `path`, or when that name is taken the first
// free one of stem_0002.ext, stem_0003.ext, ...; the path made, or nothing
// when the system refuses.
std::optional<std::string> ClaimNumberedFile(const std::string& path);

}  // namespace ambrel::tools
