/*
 * Publishes files under names that may be contested by other writers. PublishFile() fills a part
 * file and renames it, and reports a taken name apart from a real failure.
 * FrameFileWriter::Write() relies on that difference: a taken name for the first piece leads to
 * another base name, while a failure ends the frame. ClaimNumberedFile() instead reserves a name
 * by creating an empty file there.
 */
#include "tools/FrameFiles.h"

#include "tools/ExclusiveFile.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace ambrel::tools {

namespace fs = std::filesystem;

namespace {

// A part name beside `path` that no other writer holds, made and filled.
FileResult WritePart(const std::string& path, const std::string& bytes, std::string& part) {
  // Tries path.part, then path.2.part up to path.1000.part. Only a name that exists moves on to
  // the next; `part` keeps the last name tried for the caller's rename or message.
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    part = attempt == 1 ? path + ".part" : path + "." + std::to_string(attempt) + ".part";
    const FileResult made = CreateNewFile(part, bytes);
    if (made.outcome != FileOutcome::Exists) return made;
  }
  return {FileOutcome::Failed, "every part name is taken"};
}

// The number of collisions after which the writer gives up: only a folder
// that other programs fill faster than this one writes gets there.
constexpr int kMostNames = 10000;

}  // namespace

PublishResult PublishFile(const std::string& path, const std::string& bytes, bool replace) {
  std::string part;
  const FileResult written = WritePart(path, bytes, part);
  if (!written.Done()) return {false, "cannot write " + part + ": " + written.reason};
  const FileResult renamed = RenameFile(part, path, replace);
  if (renamed.Done()) return {};
  // Removed both when the name is taken and when the rename failed, before either is reported.
  RemoveFile(part);
  if (renamed.outcome == FileOutcome::Exists) return {true, {}};
  return {false, "cannot rename " + part + " to " + path + ": " + renamed.reason};
}

// Creating the file is itself the test for a free name, so there is no gap between looking and
// claiming. For light.fits the second try is light_0002.fits; a refusal other than a taken name
// ends the search at once.
std::optional<std::string> ClaimNumberedFile(const std::string& path) {
  const fs::path asked = fs::u8path(path);
  for (int n = 1; n <= kMostNames; ++n) {
    std::string candidate = path;
    if (n > 1) {
      char number[16];
      std::snprintf(number, sizeof number, "_%04d", n);
      candidate = (asked.parent_path() / fs::u8path(asked.stem().u8string() + number + asked.extension().u8string()))
                      .u8string();
    }
    const FileResult made = CreateNewFile(candidate, "");
    if (made.Done()) return candidate;
    if (made.outcome == FileOutcome::Failed) return std::nullopt;
  }
  return std::nullopt;
}

// The namer is kept by reference and must outlive the writer.
FrameFileWriter::FrameFileWriter(std::string folder, FrameNamer& namer, bool overwrite)
    : folder_(std::move(folder)), namer_(namer), overwrite_(overwrite) {}

// Replaces only the first "{}"; a pattern without one gives the same path for every frame.
std::string FrameFileWriter::PathOf(const std::string& pattern, const std::string& base) const {
  std::string relative = pattern;
  const std::size_t at = relative.find("{}");
  if (at != std::string::npos) relative.replace(at, 2, base);
  return (fs::u8path(folder_) / fs::u8path(relative)).u8string();
}

WrittenFiles FrameFileWriter::Write(const NameFields& fields, const std::vector<FramePiece>& pieces) {
  WrittenFiles result;
  // Returns before the namer is asked, so an empty frame uses up no name.
  if (pieces.empty()) return result;
  std::string base;
  for (int attempt = 0;; ++attempt) {
    if (attempt == kMostNames) {
      result.failure = "no free name for the frame after " + std::to_string(kMostNames) + " tries";
      return result;
    }
    base = namer_.Next(fields);
    const std::string path = PathOf(pieces.front().pattern, base);
    // The error can be ignored because a missing folder makes PublishFile() fail with a reason.
    // Only the first piece's folder is made here, so later pieces need one that exists.
    std::error_code ignored;
    fs::create_directories(fs::u8path(path).parent_path(), ignored);
    const PublishResult first = PublishFile(path, pieces.front().bytes, overwrite_);
    if (first.taken) continue;  // another run has this number: the next one
    if (!first.failure.empty()) {
      result.failure = first.failure;
      return result;
    }
    result.files.push_back(path);
    break;
  }
  // The base name is fixed from here on: the first file already bears it, so a collision now ends
  // the frame instead of trying another number. Files already published stay and remain listed in
  // the result.
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string path = PathOf(pieces[i].pattern, base);
    const PublishResult next = PublishFile(path, pieces[i].bytes, overwrite_);
    if (next.taken) {
      result.failure = path + " exists already and is not this frame's: it is left as it is";
      return result;
    }
    if (!next.failure.empty()) {
      result.failure = next.failure;
      return result;
    }
    result.files.push_back(path);
  }
  return result;
}

}  // namespace ambrel::tools
