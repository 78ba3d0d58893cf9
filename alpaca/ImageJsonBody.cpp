#include "alpaca/ImageJsonBody.h"

#include "alpaca/ImageMemory.h"

#include <charconv>

namespace ambrel::alpaca {

std::shared_ptr<ImageJsonBody> ImageJsonBody::Make(std::shared_ptr<const CameraImage> image,
                                                   std::size_t pieceBytes) {
  if (pieceBytes < 16) pieceBytes = 16;
  std::shared_ptr<const void> reservation = ImageMemory::Reserve(pieceBytes + image->PixelBytes());
  if (!reservation) return nullptr;
  return std::shared_ptr<ImageJsonBody>(new ImageJsonBody(std::move(image), std::move(reservation), pieceBytes));
}

ImageJsonBody::ImageJsonBody(std::shared_ptr<const CameraImage> image, std::shared_ptr<const void> reservation,
                             std::size_t pieceBytes)
    : image_(std::move(image)), reservation_(std::move(reservation)), size_(image_->JsonLength()),
      capacity_(pieceBytes) {
  piece_.resize(capacity_);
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
      const uint16_t* pixel = image_->Row(y_) + x_;
      const std::size_t stride = static_cast<std::size_t>(width);
      for (; y_ < height && out < last; ++y_, pixel += stride) {
        if (y_) *out++ = ',';
        out = std::to_chars(out, out + 5, *pixel).ptr;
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
