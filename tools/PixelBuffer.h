// The host's pixel buffer: 16-bit pixels, rows one after another, at an
// address that fits the 32 bits of the "ImageAddress" parameter. Under
// Win32 every address does; natively the buffer is mapped below 2 GiB. The
// plug-in's readout thread writes it while the host polls; the host reads it
// only once the readout has completed. Owned by the host's thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ambrel::tools {

class PixelBuffer {
public:
  // `pixels` zeroed pixels; throws std::bad_alloc when it cannot be had.
  explicit PixelBuffer(std::size_t pixels);
  ~PixelBuffer();
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  uint16_t* Data() { return data_; }
  const uint16_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  // The address as the plug-in takes it.
  uint32_t Address() const;

private:
  uint16_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace ambrel::tools
