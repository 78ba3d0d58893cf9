// The bound on the memory that images' answer forms hold at once: the
// ImageBytes data of alpaca/CameraImage.h, and for each JSON download under
// way (alpaca/ImageJsonBody.h) its piece buffer and the pixels it keeps alive. A form lives as long
// as the image that keeps it or a download that still sends it; a client that
// stops reading keeps its form alive until its connection is dropped. A new
// form that would take the total past the limit is refused, so that no
// number of stalled clients can take the 32-bit process out of its address
// space; the forms of older images go as soon as their last download ends
// (only the current image keeps its forms).
//
// Threads: any thread; the totals are atomics and a form's release may run on
// whichever thread drops its last reference.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace ambrel::alpaca {

class ImageMemory {
public:
  static constexpr std::size_t kDefaultLimitBytes = std::size_t{256} << 20;

  // The limit of the whole process (the default above until set).
  static void SetLimit(std::size_t bytes);
  static std::size_t Limit();
  // Bytes of the forms alive now.
  static std::size_t InUse();
  // Reserves `bytes` for a new form and hands back an empty string of that
  // capacity whose release gives them back; null when the limit would be passed.
  static std::shared_ptr<std::string> Allocate(std::size_t bytes);
  // Reserves `bytes` held elsewhere; the token's release gives them back;
  // null when the limit would be passed.
  static std::shared_ptr<const void> Reserve(std::size_t bytes);
};

}  // namespace ambrel::alpaca
