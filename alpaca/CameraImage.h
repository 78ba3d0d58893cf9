// One image as the plug-in delivered it (16-bit pixels, row after row, its
// first row first) and its two Alpaca forms: the ImageBytes data (Int32
// elements sent as UInt16, in the interface's [x][y] order: for each column
// its pixels from the first row down) and the JSON array of columns. Each
// form is made once, on the first request that wants it, and then shared by
// every client. Immutable after construction, any thread.
#pragma once

#include "platform/Mutex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ambrel::alpaca {

class CameraImage {
public:
  // `pixels`: width x height, row after row, alive as long as `keeper`.
  CameraImage(int width, int height, std::shared_ptr<const void> keeper, const uint16_t* pixels);
  CameraImage(int width, int height, std::vector<uint16_t> pixels);

  int Width() const { return width_; }
  int Height() const { return height_; }
  uint16_t Pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }

  // Both forms are null when alpaca/ImageMemory.h refuses their memory.
  // The bytes after the ImageBytes header: width x height little-endian
  // 16-bit values, x the slower index.
  std::shared_ptr<const std::string> ImageBytesData() const;
  // "[[p(0,0),p(0,1),...],[p(1,0),...],...]".
  std::shared_ptr<const std::string> JsonColumns() const;

private:
  int width_;
  int height_;
  std::shared_ptr<const void> keeper_;
  const uint16_t* pixels_;
  mutable platform::Mutex mutex_;
  mutable std::shared_ptr<const std::string> bytes_;
  mutable std::shared_ptr<const std::string> json_;
};

// The ImageBytes element types of the reference.
enum class ImageElementType : int32_t { Unknown = 0, Int16 = 1, Int32 = 2, Double = 3, Single = 4,
                                        UInt64 = 5, Byte = 6, Int64 = 7, UInt16 = 8, UInt32 = 9 };

constexpr int32_t kImageBytesHeaderSize = 44;

// The 44-byte ImageBytes header (metadata version 1, rank 2) of an image,
// or, with an error number, of an error whose UTF-8 message follows it.
std::string ImageBytesHeader(int32_t errorNumber, uint32_t clientTransaction, uint32_t serverTransaction,
                             int width, int height);

}  // namespace ambrel::alpaca
