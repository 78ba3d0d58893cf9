#include "alpaca/CameraImage.h"

#include "alpaca/ImageMemory.h"

#include <charconv>
#include <mutex>

namespace ambrel::alpaca {

namespace {

void PutInt32(std::string& out, uint32_t value) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

}  // namespace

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
  const std::size_t size = static_cast<std::size_t>(width_) * height_ * 2;
  std::shared_ptr<std::string> data = ImageMemory::Allocate(size);
  if (!data) return nullptr;
  data->resize(size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(data->data());
  // Tiles of 64 x 64 keep both the rows read and the columns written in cache.
  constexpr int kTile = 64;
  for (int x0 = 0; x0 < width_; x0 += kTile) {
    const int x1 = x0 + kTile < width_ ? x0 + kTile : width_;
    for (int y0 = 0; y0 < height_; y0 += kTile) {
      const int y1 = y0 + kTile < height_ ? y0 + kTile : height_;
      for (int y = y0; y < y1; ++y) {
        const uint16_t* row = &pixels_[static_cast<std::size_t>(y) * width_];
        for (int x = x0; x < x1; ++x) {
          const std::size_t at = (static_cast<std::size_t>(x) * height_ + y) * 2;
          out[at] = static_cast<unsigned char>(row[x] & 0xFF);
          out[at + 1] = static_cast<unsigned char>(row[x] >> 8);
        }
      }
    }
  }
  bytes_ = std::move(data);
  return bytes_;
}

std::shared_ptr<const std::string> CameraImage::JsonColumns() const {
  std::lock_guard<platform::Mutex> lock(mutex_);
  if (json_) return json_;
  // At most five digits and a comma a pixel, two brackets a column.
  std::shared_ptr<std::string> text =
      ImageMemory::Allocate(static_cast<std::size_t>(width_) * height_ * 6 + 2 * width_ + 2);
  if (!text) return nullptr;
  text->push_back('[');
  char digits[8];
  for (int x = 0; x < width_; ++x) {
    if (x) text->push_back(',');
    text->push_back('[');
    for (int y = 0; y < height_; ++y) {
      if (y) text->push_back(',');
      const auto result = std::to_chars(digits, digits + sizeof digits, Pixel(x, y));
      text->append(digits, result.ptr);
    }
    text->push_back(']');
  }
  text->push_back(']');
  json_ = std::move(text);
  return json_;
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
