/*
 * Turns a captured frame into named byte strings for the file writer and estimates beforehand how
 * much room they need. Failed, kept-apart and good frames part ways in FramePieces; the two
 * pattern lists must name each file it can produce, or the name counter would overlook one already
 * on the disk. Nothing here touches the disk.
 */
#include "tools/FrameOutput.h"

#include "tools/FitsFile.h"
#include "tools/PngPreview.h"

namespace ambrel::tools {

namespace {

// Rounds up to whole blocks: with FITS's 2880 bytes, 2881 become 5760 and 0 stays 0.
uint64_t Blocks(uint64_t bytes) { return (bytes + kFitsBlock - 1) / kFitsBlock * kFitsBlock; }

// Header blocks a frame's FITS file takes at most (observation texts on
// CONTINUE cards included).
constexpr uint64_t kFitsHeaderBytes = 4 * kFitsBlock;

}  // namespace

std::vector<std::string> FramePatterns() {
  return {"{}.fits", "{}.png", "{}.raw", std::string(kFailedFolder) + "/{}_FAILED.fits"};
}

std::vector<std::string> RejectedPatterns() { return {std::string(kRejectedFolder) + "/{}_REJECTED.fits"}; }

std::string RawBytes(const Image& image) {
  std::string bytes;
  bytes.reserve(image.pixels.size() * 2);
  for (const uint16_t pixel : image.pixels) {
    bytes += static_cast<char>(pixel & 0xFF);
    bytes += static_cast<char>(pixel >> 8);
  }
  return bytes;
}

// A frame that is not good goes to the failed folder even if it also has a rejection. The FITS
// piece comes first because a frame's first file claims its name.
std::vector<FramePiece> FramePieces(const Frame& frame, const OutputChoice& output, const std::string& creator) {
  const std::string fits = FrameHeader(frame.image, frame.facts, creator).Bytes() + FitsData(frame.image);
  if (!frame.Good()) return {{std::string(kFailedFolder) + "/{}_FAILED.fits", fits}};
  if (!frame.facts.rejection.empty()) return {{std::string(kRejectedFolder) + "/{}_REJECTED.fits", fits}};
  std::vector<FramePiece> pieces{{"{}.fits", fits}};
  if (output.png && frame.image.width > 0 && frame.image.height > 0) {
    const std::vector<uint8_t> grey = StretchedPixels(frame.image, AutomaticStretch(frame.image));
    pieces.push_back({"{}.png", EncodePng(grey, frame.image.width, frame.image.height)});
  }
  if (output.raw) pieces.push_back({"{}.raw", RawBytes(frame.image)});
  return pieces;
}

uint64_t FrameBytes(int width, int height, const OutputChoice& output) {
  // Widened before multiplying, so that a large frame does not overflow int.
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  uint64_t bytes = kFitsHeaderBytes + Blocks(pixels * 2);
  // A row's filter byte, and zlib's stored blocks at worst: 5 bytes per 16 KiB.
  if (output.png) bytes += pixels + static_cast<uint64_t>(height) + pixels / 16384 * 5 + 1024;
  if (output.raw) bytes += pixels * 2;
  return bytes;
}

}  // namespace ambrel::tools
