// One image as the plug-in delivered it (16-bit pixels, row after row, its
// first row first) and its two Alpaca forms: the ImageBytes data (Int32
// elements sent as UInt16, in the interface's [x][y] order: for each column
// its pixels from the first row down) and the JSON array of columns, which
// is written while it is sent (alpaca/ImageJsonBody.h) from its exact length
// known here. The ImageBytes data is made once, by the camera's owner right
// after the readout (Prepare), or by the first request that finds it missing
// (its memory refused then); every client shares it. The pixels are not
// copied: they live as long as the keeper they came with.
// Immutable after construction apart from the forms made once under the
// image's lock; any thread.
#pragma once

#include "platform/Mutex.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ambrel::alpaca {

class CameraImage {
public:
  // `pixels`: width x height values, row-major, alive as long as `keeper`.
  CameraImage(int width, int height, std::shared_ptr<const void> keeper, const uint16_t* pixels);
  // The same, keeping the vector itself.
  CameraImage(int width, int height, std::vector<uint16_t> pixels);

  int Width() const { return width_; }
  int Height() const { return height_; }
  uint16_t Pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
  // Row y's first pixel.
  const uint16_t* Row(int y) const { return pixels_ + static_cast<std::size_t>(y) * width_; }

  // Makes the ImageBytes data now (the owner thread, right after publishing
  // the image); a request asking meanwhile waits for it.
  void Prepare() const { ImageBytesData(); }
  // Null when alpaca/ImageMemory.h refuses its memory. The bytes after the
  // ImageBytes header: width x height little-endian 16-bit values, x the
  // slower index.
  std::shared_ptr<const std::string> ImageBytesData() const;
  // The length of "[[p(0,0),p(0,1),...],[p(1,0),...],...]", counted once.
  std::size_t JsonLength() const;
  // The pixels' bytes, which a download that reads them keeps alive.
  std::size_t PixelBytes() const { return static_cast<std::size_t>(width_) * height_ * 2; }

private:
  int width_;
  int height_;
  std::shared_ptr<const void> keeper_;
  const uint16_t* pixels_;
  mutable platform::Mutex mutex_;
  mutable std::shared_ptr<const std::string> bytes_;
  mutable std::optional<std::size_t> jsonLength_;
};

// Writes the [x][y] transposition of the row-major `width` x `height`
// `pixels` to `out` as little-endian 16-bit values, column after column.
void TransposeToColumns(const uint16_t* pixels, int width, int height, unsigned char* out);
// The same in `bands` stretches of columns at once, each but the first on a
// thread of its own (on the caller's when the system refuses one).
void TransposeToColumnsInBands(const uint16_t* pixels, int width, int height, int bands, unsigned char* out);

// The ImageBytes element types of the reference.
enum class ImageElementType : int32_t { Unknown = 0, Int16 = 1, Int32 = 2, Double = 3, Single = 4,
                                        UInt64 = 5, Byte = 6, Int64 = 7, UInt16 = 8, UInt32 = 9 };

constexpr int32_t kImageBytesHeaderSize = 44;

// The 44-byte ImageBytes header (metadata version 1, rank 2) of an image,
// or, with an error number, of an error whose UTF-8 message follows it.
std::string ImageBytesHeader(int32_t errorNumber, uint32_t clientTransaction, uint32_t serverTransaction,
                             int width, int height);

}  // namespace ambrel::alpaca
