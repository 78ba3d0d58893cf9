#include "alpaca/ImageJsonBody.h"

#include "alpaca/ImageMemory.h"

#include <algorithm>
#include <cstring>

namespace ambrel::alpaca {

namespace {

// The four decimal digits of 0 .. 9999, zero-padded, made by the compiler.
struct FourDigits {
  char text[10000][4];
};

constexpr FourDigits MakeFourDigits() {
  FourDigits table{};
  for (int value = 0; value < 10000; ++value) {
    table.text[value][0] = static_cast<char>('0' + value / 1000);
    table.text[value][1] = static_cast<char>('0' + value / 100 % 10);
    table.text[value][2] = static_cast<char>('0' + value / 10 % 10);
    table.text[value][3] = static_cast<char>('0' + value % 10);
  }
  return table;
}

constexpr FourDigits kFourDigits = MakeFourDigits();

// Writes `value` in decimal at `out` (room for 5 characters); returns the end.
inline char* WriteDecimal(char* out, uint16_t value) {
  if (value >= 10000) {
    *out++ = static_cast<char>('0' + value / 10000);
    std::memcpy(out, kFourDigits.text[value % 10000], 4);
    return out + 4;
  }
  // Past the leading zeros; the four bytes copied may run into the next
  // entry's, which the next character written replaces (every value below
  // 1000, the only ones that skip, has a next entry).
  const int skip = value >= 1000 ? 0 : value >= 100 ? 1 : value >= 10 ? 2 : 3;
  std::memcpy(out, &kFourDigits.text[0][0] + 4 * value + skip, 4);
  return out + 4 - skip;
}

}  // namespace

std::shared_ptr<ImageJsonBody> ImageJsonBody::Make(std::shared_ptr<const CameraImage> image,
                                                   std::size_t pieceBytes) {
  if (pieceBytes < 16) pieceBytes = 16;
  std::shared_ptr<const void> reservation =
      ImageMemory::Reserve(pieceBytes + GroupBytes(*image) + image->PixelBytes());
  if (!reservation) return nullptr;
  return std::shared_ptr<ImageJsonBody>(new ImageJsonBody(std::move(image), std::move(reservation), pieceBytes));
}

ImageJsonBody::ImageJsonBody(std::shared_ptr<const CameraImage> image, std::shared_ptr<const void> reservation,
                             std::size_t pieceBytes)
    : image_(std::move(image)), reservation_(std::move(reservation)), size_(image_->JsonLength()),
      capacity_(pieceBytes) {
  piece_.resize(capacity_);
  group_.resize(GroupBytes(*image_) / 2);
}

const uint16_t* ImageJsonBody::Column() {
  const int width = image_->Width();
  const int height = image_->Height();
  if (groupX_ < 0 || x_ >= groupX_ + kGroupColumns) {
    groupX_ = x_;
    const int columns = std::min(kGroupColumns, width - groupX_);
    for (int y = 0; y < height; ++y) {
      const uint16_t* row = image_->Row(y) + groupX_;
      for (int j = 0; j < columns; ++j) group_[static_cast<std::size_t>(j) * height + y] = row[j];
    }
  }
  return group_.data() + static_cast<std::size_t>(x_ - groupX_) * height;
}

std::string_view ImageJsonBody::Next() {
  if (done_) return {};
  char* const begin = piece_.data();
  char* out = begin;
  // Room for a pixel, its comma and the brackets that may follow it.
  char* const last = begin + capacity_ - 10;
  const int width = image_->Width();
  const int height = image_->Height();
  if (!opened_) {
    *out++ = '[';
    opened_ = true;
  }
  while (out < last) {
    if (x_ == width) {
      *out++ = ']';
      done_ = true;
      break;
    }
    if (!columnOpened_) {
      if (x_) *out++ = ',';
      *out++ = '[';
      columnOpened_ = true;
    }
    if (y_ < height) {
      const uint16_t* column = Column();
      for (; y_ < height && out < last; ++y_) {
        if (y_) *out++ = ',';
        out = WriteDecimal(out, column[y_]);
      }
    }
    if (y_ == height) {
      *out++ = ']';
      ++x_;
      y_ = 0;
      columnOpened_ = false;
    }
  }
  return std::string_view(begin, static_cast<std::size_t>(out - begin));
}

}  // namespace ambrel::alpaca
