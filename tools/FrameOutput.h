// What a frame leaves in the output folder: a good frame its FITS file
// NAME.fits, the preview NAME.png and, if asked, the raw dump NAME.raw; a
// failed frame only failed/NAME_FAILED.fits, in a folder of its own where
// no stacking of the output folder takes it (and with an IMAGETYP of its
// own, 'Failed Light Frame', for tools that look into subfolders). Also the
// room they need on the disk. No state; any thread.
#pragma once

#include "tools/CaptureSession.h"
#include "tools/FrameFiles.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ambrel::tools {

struct OutputChoice {
  bool png = true;
  bool raw = false;
};

// The folder under the output folder that holds failed frames.
constexpr char kFailedFolder[] = "failed";
// The one that holds good readouts kept apart (rejected/NAME_REJECTED.fits,
// IMAGETYP 'Rejected Flat Field'): a flat set's trials, flats beyond their
// exposure limits, saturated flats.
constexpr char kRejectedFolder[] = "rejected";

// Every file a frame may leave, as FramePiece patterns ("{}.fits", ...):
// the name counter skips a number for which any of them exists.
std::vector<std::string> FramePatterns();
// The file a frame kept apart leaves: those have a sequence of their own, so
// that a set's own frames are numbered without gaps.
std::vector<std::string> RejectedPatterns();

std::vector<FramePiece> FramePieces(const Frame& frame, const OutputChoice& output, const std::string& creator);

// The bytes a good frame of width x height pixels needs at most: the FITS
// file, its preview (PNG data never grows much beyond the pixels it holds)
// and the raw dump.
uint64_t FrameBytes(int width, int height, const OutputChoice& output);

// The host buffer as received, 16-bit little-endian.
std::string RawBytes(const Image& image);

}  // namespace ambrel::tools
