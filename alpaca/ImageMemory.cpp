/*
 * Keeps one process-wide count of image bytes: Take adds a request to the total before anything is
 * allocated, and the deleter of the pointer handed back subtracts the same number when its last
 * reference goes.
 */
#include "alpaca/ImageMemory.h"

#include <atomic>

namespace ambrel::alpaca {

namespace {

std::atomic<std::size_t> g_limit{ImageMemory::kDefaultLimitBytes};
std::atomic<std::size_t> g_inUse{0};

}  // namespace

void ImageMemory::SetLimit(std::size_t bytes) { g_limit = bytes; }

std::size_t ImageMemory::Limit() { return g_limit; }

std::size_t ImageMemory::InUse() { return g_inUse; }

namespace {

bool Take(std::size_t bytes) {
  // A failed exchange below reloads `used`, so the limit is tested again against the new total.
  std::size_t used = g_inUse.load();
  do {
    // Subtracts because the sum could wrap: at limit 100 with 70 used, 30 passes, 31 fails.
    if (bytes > g_limit.load() || used > g_limit.load() - bytes) return false;
  } while (!g_inUse.compare_exchange_weak(used, used + bytes));
  return true;
}

}  // namespace

std::shared_ptr<const void> ImageMemory::Reserve(std::size_t bytes) {
  if (!Take(bytes)) return nullptr;
  try {
    return std::shared_ptr<const void>(new char, [bytes](const void* token) {
      delete static_cast<const char*>(token);
      g_inUse -= bytes;
    });
  } catch (...) {
    g_inUse -= bytes;
    throw;
  }
}

std::shared_ptr<std::string> ImageMemory::Allocate(std::size_t bytes) {
  if (!Take(bytes)) return nullptr;
  try {
    auto* text = new std::string();
    text->reserve(bytes);
    return std::shared_ptr<std::string>(text, [bytes](std::string* released) {
      delete released;
      g_inUse -= bytes;
    });
  } catch (...) {
    g_inUse -= bytes;
    throw;
  }
}

}  // namespace ambrel::alpaca
