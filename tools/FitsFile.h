// The FITS file of a frame: one primary HDU of 16-bit integers holding the
// unsigned pixels with BZERO 32768 and BSCALE 1, big-endian, in 2880-byte
// blocks. Rows are stored in the order the host received them, the first
// row of the host's buffer first; the header says so with ROWORDER =
// 'TOP-DOWN'. Any thread, one file at a time.
#pragma once

#include "tools/FitsHeader.h"
#include "tools/FrameFacts.h"
#include "tools/Image.h"

#include <string>

namespace ambrel::tools {

FitsHeader FrameHeader(const Image& image, const FrameFacts& facts, const std::string& creator);

// The data unit: each pixel less 32768 as a big-endian signed 16-bit
// integer, padded with zeros to whole blocks.
std::string FitsData(const Image& image);

// Header and data; the file is written under path + ".part" and renamed
// when complete. Throws std::runtime_error when it cannot be written.
void WriteFitsFile(const std::string& path, const Image& image, const FrameFacts& facts,
                   const std::string& creator);

}  // namespace ambrel::tools
