// The portable part of the shared block: its fresh names.
#include "hostkit/SharedMemory.h"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace ambrel::hostkit {
namespace {

// A well-mixed 64-bit value from a counter and the clock (splitmix64).
uint64_t Mixed(uint64_t value) {
  value += 0x9E3779B97F4A7C15ull;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
  return value ^ (value >> 31);
}

}  // namespace

std::string SharedMemory::FreshName(const char* prefix, uint32_t process) {
  static std::atomic<uint32_t> counter{0};
  const uint32_t n = ++counter;
  const auto now = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  const uint64_t random = Mixed(now ^ (static_cast<uint64_t>(n) << 32) ^ process);
  char text[80];
  std::snprintf(text, sizeof text, "%sambrel-%u-%u-%08X", prefix, static_cast<unsigned>(process),
                static_cast<unsigned>(n), static_cast<unsigned>(random));
  return text;
}

}  // namespace ambrel::hostkit
