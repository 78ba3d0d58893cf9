#include "alpaca/CameraImage.h"

#include "alpaca/ImageMemory.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace ambrel::alpaca {

namespace {

void PutInt32(std::string& out, uint32_t value) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

// A 16-bit value stored little-endian.
inline void StoreLittleEndian(unsigned char* at, uint16_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(at, &value, 2);
#else
  at[0] = static_cast<unsigned char>(value & 0xFF);
  at[1] = static_cast<unsigned char>(value >> 8);
#endif
}

// The characters of a value's decimal digits.
inline std::size_t DigitCount(uint16_t value) {
  return 1 + (value >= 10) + (value >= 100) + (value >= 1000) + (value >= 10000);
}

}  // namespace

void TransposeToColumns(const uint16_t* pixels, int width, int height, unsigned char* out) {
  // Tiles of kTile rows by kTile columns: the tile's rows stay in cache while
  // each column of the tile is written down, one run of kTile values at a time.
  constexpr int kTile = 64;
  const std::size_t stride = static_cast<std::size_t>(width);
  for (int y0 = 0; y0 < height; y0 += kTile) {
    const int y1 = std::min(y0 + kTile, height);
    for (int x0 = 0; x0 < width; x0 += kTile) {
      const int x1 = std::min(x0 + kTile, width);
      for (int x = x0; x < x1; ++x) {
        const uint16_t* in = pixels + static_cast<std::size_t>(y0) * stride + x;
        unsigned char* column = out + (static_cast<std::size_t>(x) * height + y0) * 2;
        for (int y = y0; y < y1; ++y, in += stride, column += 2) StoreLittleEndian(column, *in);
      }
    }
  }
}

CameraImage::CameraImage(int width, int height, std::shared_ptr<const void> keeper, const uint16_t* pixels)
    : width_(width), height_(height), keeper_(std::move(keeper)), pixels_(pixels) {}

CameraImage::CameraImage(int width, int height, std::vector<uint16_t> pixels)
    : CameraImage(width, height, nullptr, nullptr) {
  auto kept = std::make_shared<const std::vector<uint16_t>>(std::move(pixels));
  pixels_ = kept->data();
  keeper_ = std::move(kept);
}

std::shared_ptr<const std::string> CameraImage::ImageBytesData() const {
  std::lock_guard<platform::Mutex> lock(mutex_);
  if (bytes_) return bytes_;
  const std::size_t size = PixelBytes();
  std::shared_ptr<std::string> data = ImageMemory::Allocate(size);
  if (!data) return nullptr;
  data->resize(size);
  TransposeToColumns(pixels_, width_, height_, reinterpret_cast<unsigned char*>(data->data()));
  bytes_ = std::move(data);
  return bytes_;
}

std::size_t CameraImage::JsonLength() const {
  std::lock_guard<platform::Mutex> lock(mutex_);
  if (jsonLength_) return *jsonLength_;
  const std::size_t count = static_cast<std::size_t>(width_) * height_;
  std::size_t digits = 0;
  for (std::size_t k = 0; k < count; ++k) digits += DigitCount(pixels_[k]);
  // The commas between the pixels of a column and between the columns, two
  // brackets a column and the outer two.
  const std::size_t commas = height_ > 0 ? static_cast<std::size_t>(width_) * (height_ - 1) : 0;
  const std::size_t columnCommas = width_ > 0 ? static_cast<std::size_t>(width_) - 1 : 0;
  jsonLength_ = digits + commas + columnCommas + 2 * static_cast<std::size_t>(width_) + 2;
  return *jsonLength_;
}

std::string ImageBytesHeader(int32_t errorNumber, uint32_t clientTransaction, uint32_t serverTransaction,
                             int width, int height) {
  std::string header;
  header.reserve(kImageBytesHeaderSize);
  const bool image = errorNumber == 0;
  PutInt32(header, 1);  // metadata version
  PutInt32(header, static_cast<uint32_t>(errorNumber));
  PutInt32(header, clientTransaction);
  PutInt32(header, serverTransaction);
  PutInt32(header, kImageBytesHeaderSize);  // data start
  PutInt32(header, static_cast<uint32_t>(image ? ImageElementType::Int32 : ImageElementType::Unknown));
  PutInt32(header, static_cast<uint32_t>(image ? ImageElementType::UInt16 : ImageElementType::Unknown));
  PutInt32(header, image ? 2 : 0);  // rank
  PutInt32(header, static_cast<uint32_t>(image ? width : 0));
  PutInt32(header, static_cast<uint32_t>(image ? height : 0));
  PutInt32(header, 0);  // third dimension
  return header;
}

}  // namespace ambrel::alpaca
