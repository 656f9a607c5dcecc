/*
 * Works out, limits and hands out the memory behind an image's pixels. AllocatePixels checks a
 * byte count against the limit, asks the platform layer for the memory and wraps it in a
 * PixelBuffer, which gives it back through FreePixels.
 */
#include "image/Image.h"

#include <algorithm>
#include <cstdint>

#include "core/Exceptions.h"
#include "image/PixelMemory.h"

namespace tramelka {

namespace {
std::uint64_t WorkOutDefaultLimit() {
  constexpr std::uint64_t kCeiling = std::uint64_t{4} << 30;
  const std::uint64_t physical = PhysicalMemory();
  if (physical == 0) return kCeiling;
  return std::min(kCeiling, physical / 2);
}
}  // namespace

void FreePixels::operator()(std::uint8_t* p) const noexcept { FreePixelMemory(p); }

std::uint64_t DefaultPixelMemoryLimit() {
  static const std::uint64_t limit = WorkOutDefaultLimit();  // the machine does not change
  return limit;
}

std::optional<std::uint64_t> PixelMemory(std::uint64_t width, std::uint64_t height, int bitsPerPixel) {
  // Bounds the width before the stride is worked out: even at 32 bits a pixel, the bits of a row
  // then stay far below 64-bit overflow.
  if (width > (std::uint64_t{1} << 32)) return std::nullopt;
  const std::uint64_t stride = RowStride(width, bitsPerPixel);
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(stride, height, &bytes)) return std::nullopt;
  return bytes;
}

void CheckPixelMemory(std::uint64_t bytes, std::uint64_t limit) {
  if (bytes > limit || bytes > SIZE_MAX) throw EOutOfMemory(msg::kOutOfMemory);
}

PixelBuffer AllocatePixels(std::uint64_t bytes, bool zeroed, std::uint64_t limit) {
  CheckPixelMemory(bytes, limit);
  // AllocatePixelMemory needs n > 0, so a request for zero bytes takes one.
  const std::size_t n = std::max<std::size_t>(static_cast<std::size_t>(bytes), 1);
  void* p = AllocatePixelMemory(n, zeroed);
  if (p == nullptr) throw EOutOfMemory(msg::kOutOfMemory);
  return PixelBuffer(static_cast<std::uint8_t*>(p));
}

}  // namespace tramelka
