// The JSON form of an image, "[[p(0,0),p(0,1),...],[p(1,0),...],...]",
// written a piece at a time while it is sent (an HttpBodyProducer), so that
// no download holds the whole text. Each piece is made from the image's
// pixels into the download's own buffer; the download keeps the image alive
// and counts its buffer and the pixels against alpaca/ImageMemory.h.
// One download, used by the thread that sends it.
#pragma once

#include "alpaca/CameraImage.h"
#include "alpaca/HttpMessage.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace ambrel::alpaca {

class ImageJsonBody : public HttpBodyProducer {
public:
  static constexpr std::size_t kPieceBytes = 256 * 1024;

  // Null when alpaca/ImageMemory.h refuses the memory. `pieceBytes` (at
  // least 16) bounds each piece.
  static std::shared_ptr<ImageJsonBody> Make(std::shared_ptr<const CameraImage> image,
                                             std::size_t pieceBytes = kPieceBytes);

  std::size_t Size() const override { return size_; }
  std::string_view Next() override;

private:
  ImageJsonBody(std::shared_ptr<const CameraImage> image, std::shared_ptr<const void> reservation,
                std::size_t pieceBytes);

  std::shared_ptr<const CameraImage> image_;
  std::shared_ptr<const void> reservation_;
  std::size_t size_;
  std::string piece_;
  std::size_t capacity_;
  int x_ = 0;  // the column under way
  int y_ = 0;  // its next row
  bool opened_ = false;        // the outer bracket written
  bool columnOpened_ = false;  // column x_'s bracket written
  bool done_ = false;
};

}  // namespace ambrel::alpaca
