#include "tools/PixelBuffer.h"

#include <sys/mman.h>

#include <new>

namespace ambrel::tools {

namespace {

std::size_t Bytes(std::size_t pixels) { return pixels > 0 ? pixels * sizeof(uint16_t) : 1; }

}  // namespace

PixelBuffer::PixelBuffer(std::size_t pixels) : size_(pixels) {
  // The plug-in takes the address as 32 bits: map the buffer low.
  void* memory = mmap(nullptr, Bytes(pixels), PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<uint16_t*>(memory);
}

PixelBuffer::~PixelBuffer() { munmap(data_, Bytes(size_)); }

uint32_t PixelBuffer::Address() const {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data_));
}

}  // namespace ambrel::tools
