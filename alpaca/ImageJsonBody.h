// The JSON form of an image, "[[p(0,0),p(0,1),...],[p(1,0),...],...]",
// written a piece at a time while it is sent (an HttpBodyProducer), so that
// no download holds the whole text. Each piece is made from the image's
// pixels into the download's own buffer, a group of columns at a time read
// row by row into a small buffer first (a column read down its rows would
// touch a cache line and a page for each pixel); the download keeps the
// image alive and counts its buffers and the pixels against
// alpaca/ImageMemory.h.
// One download, used by the thread that sends it.
#pragma once

#include "alpaca/CameraImage.h"
#include "alpaca/HttpMessage.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ambrel::alpaca {

class ImageJsonBody : public HttpBodyProducer {
public:
  static constexpr std::size_t kPieceBytes = 256 * 1024;
  static constexpr int kGroupColumns = 16;

  // Null when alpaca/ImageMemory.h refuses the memory. `pieceBytes` (at
  // least 16) bounds each piece.
  static std::shared_ptr<ImageJsonBody> Make(std::shared_ptr<const CameraImage> image,
                                             std::size_t pieceBytes = kPieceBytes);

  std::size_t Size() const override { return size_; }
  std::string_view Next() override;

private:
  ImageJsonBody(std::shared_ptr<const CameraImage> image, std::shared_ptr<const void> reservation,
                std::size_t pieceBytes);
  // Column x_'s values, down its rows.
  const uint16_t* Column();
  static std::size_t GroupBytes(const CameraImage& image) {
    return static_cast<std::size_t>(kGroupColumns) * image.Height() * 2;
  }

  std::shared_ptr<const CameraImage> image_;
  std::shared_ptr<const void> reservation_;
  std::size_t size_;
  std::string piece_;
  std::size_t capacity_;
  std::vector<uint16_t> group_;  // columns groupX_ .. groupX_ + kGroupColumns - 1, each down its rows
  int groupX_ = -1;
  int x_ = 0;  // the column under way
  int y_ = 0;  // its next row
  bool opened_ = false;        // the outer bracket written
  bool columnOpened_ = false;  // column x_'s bracket written
  bool done_ = false;
};

}  // namespace ambrel::alpaca
