#include "tools/PixelBuffer.h"

#include <windows.h>

#include <new>

namespace ambrel::tools {

PixelBuffer::PixelBuffer(std::size_t pixels) : size_(pixels) {
  // Committed pages come zeroed; at least one page, so the address is never null.
  void* memory = VirtualAlloc(nullptr, pixels > 0 ? pixels * sizeof(uint16_t) : 1,
                              MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (memory == nullptr) throw std::bad_alloc();
  data_ = static_cast<uint16_t*>(memory);
}

PixelBuffer::~PixelBuffer() { VirtualFree(data_, 0, MEM_RELEASE); }

uint32_t PixelBuffer::Address() const {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data_));
}

}  // namespace ambrel::tools
