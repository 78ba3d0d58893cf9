#include "alpaca/CameraImage.h"

#include "alpaca/ImageMemory.h"
#include "hostkit/JoinableThread.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>

namespace ambrel::alpaca {

namespace {

// Shifting puts the low byte first whatever the host's byte order: 44 becomes 2C 00 00 00.
void PutInt32(std::string& out, uint32_t value) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((value >> (8 * k)) & 0xFF));
}

// A 16-bit value as its little-endian bytes read back natively.
inline uint16_t LittleEndian(uint16_t value) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<uint16_t>(value << 8 | value >> 8);
#else
  return value;
#endif
}

// The characters of a value's decimal digits.
inline std::size_t DigitCount(uint16_t value) {
  return 1 + (value >= 10) + (value >= 100) + (value >= 1000) + (value >= 10000);
}

}  // namespace

// Tiles of kTile x kTile pixels, each gone through in blocks of kRows rows
// by kColumns columns: a block's rows are read whole into registers and
// written out as kColumns runs of kRows values down their columns. Reading
// only a few rows at a time keeps their cache lines from evicting each other
// when the row length is a multiple of the page size's half or quarter (a
// 3072-pixel row is 6 KB), and the tile keeps the columns' runs in cache
// until the next block continues them.
void TransposeColumns(const uint16_t* pixels, int width, int height, int xBegin, int xEnd, unsigned char* out) {
  constexpr int kTile = 128;
  constexpr int kRows = 16;
  constexpr int kColumns = 8;
  const std::size_t stride = static_cast<std::size_t>(width);
  auto at = [&](int x, int y) { return out + (static_cast<std::size_t>(x) * height + y) * 2; };
  for (int y0 = 0; y0 < height; y0 += kTile) {
    const int y1 = std::min(y0 + kTile, height);
    for (int x0 = xBegin; x0 < xEnd; x0 += kTile) {
      const int x1 = std::min(x0 + kTile, xEnd);
      for (int bx = x0; bx < x1; bx += kColumns) {
        for (int by = y0; by < y1; by += kRows) {
          if (by + kRows <= y1 && bx + kColumns <= x1) {
            uint16_t block[kRows][kColumns];
            for (int i = 0; i < kRows; ++i) std::memcpy(block[i], pixels + (by + i) * stride + bx, sizeof block[i]);
            for (int j = 0; j < kColumns; ++j) {
              uint16_t run[kRows];
              for (int i = 0; i < kRows; ++i) run[i] = LittleEndian(block[i][j]);
              std::memcpy(at(bx + j, by), run, sizeof run);
            }
            continue;
          }
          // A block cut short by the image's edge, one value at a time.
          for (int x = bx; x < std::min(bx + kColumns, x1); ++x)
            for (int y = by; y < std::min(by + kRows, y1); ++y) {
              const uint16_t value = LittleEndian(pixels[y * stride + x]);
              std::memcpy(at(x, y), &value, 2);
            }
        }
      }
    }
  }
}

void TransposeToColumns(const uint16_t* pixels, int width, int height, unsigned char* out) {
  TransposeColumns(pixels, width, height, 0, width, out);
}

void TransposeToColumnsInBands(const uint16_t* pixels, int width, int height, int bands, unsigned char* out) {
  // Bands of whole blocks; each writes its own stretch of the output.
  auto edge = [&](int band) { return band == bands ? width : width / bands * band / 8 * 8; };
  std::vector<std::unique_ptr<hostkit::JoinableThread>> helpers;
  for (int band = 1; band < bands; ++band) {
    const int x0 = edge(band), x1 = edge(band + 1);
    try {
      helpers.push_back(std::make_unique<hostkit::JoinableThread>(
          [=] { TransposeColumns(pixels, width, height, x0, x1, out); }));
    } catch (const std::system_error&) {
      TransposeColumns(pixels, width, height, x0, x1, out);  // no thread to spare: here
    }
  }
  TransposeColumns(pixels, width, height, 0, edge(1), out);
  for (auto& helper : helpers) helper->Join();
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
  // A large image in bands on a few threads at once: the form is ready
  // sooner for the requests that wait for it.
  constexpr std::size_t kPixelsPerBand = std::size_t{1} << 18;
  constexpr int kMostBands = 4;
  const int bands = static_cast<int>(std::min<std::size_t>(kMostBands, std::max<std::size_t>(1, size / 2 / kPixelsPerBand)));
  TransposeToColumnsInBands(pixels_, width_, height_, std::min(bands, std::max(1, width_ / 8)),
                            reinterpret_cast<unsigned char*>(data->data()));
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
  // An error carries no array: its element types, rank and dimensions go out as 0.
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
