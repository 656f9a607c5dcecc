#pragma once
// How pixels are stored: one description of a pixel format that the codec, the bitmap
// and the grid pass share.

#include <cstddef>
#include <cstdint>

namespace tramelka {

// One colour-table entry as a BMP stores it.
struct RGBQuad {
  std::uint8_t blue = 0, green = 0, red = 0, reserved = 0;
  friend bool operator==(const RGBQuad&, const RGBQuad&) = default;
};

// Where one channel sits in a 16- or 32-bit pixel value (little-endian word).
struct ChannelMask {
  std::uint32_t mask = 0;
  std::uint8_t shift = 0;  // lowest set bit
  std::uint8_t width = 0;  // contiguous bits; 0 when the channel is absent
};

struct PixelFormat {
  int bitsPerPixel = 24;  // 1, 2, 4, 8 (indexed), 16, 24, 32
  // For 16 and 32 bits per pixel; 24 bits per pixel is always blue, green, red bytes
  // and its masks say so too (0xFF0000, 0xFF00, 0xFF).
  ChannelMask red, green, blue, alpha;
  bool Indexed() const { return bitsPerPixel <= 8; }
};

// Bytes per stored row: bits rounded up to whole 32-bit words.
std::uint64_t RowStride(std::uint64_t width, int bitsPerPixel);

// The colour-table index of pixel x in a stored row of 1, 2, 4 or 8 bits per pixel; the
// pixels of a byte fill it from its top bit down. Both are asked once a pixel, so they are
// inlined even where the sanitizers' checks make the compiler decline (a call a pixel was
// a tenth of the fuzzer's time).
[[gnu::always_inline]] inline std::uint8_t IndexAt(const std::uint8_t* row, std::size_t x, int bpp) {
  if (bpp == 8) return row[x];
  const std::size_t bit = x * static_cast<std::size_t>(bpp);
  const unsigned shift = 8u - static_cast<unsigned>(bpp) - static_cast<unsigned>(bit % 8);
  return static_cast<std::uint8_t>((row[bit / 8] >> shift) & ((1u << bpp) - 1u));
}

[[gnu::always_inline]] inline void SetIndexAt(std::uint8_t* row, std::size_t x, int bpp, std::uint8_t index) {
  if (bpp == 8) {
    row[x] = index;
    return;
  }
  const std::size_t bit = x * static_cast<std::size_t>(bpp);
  const unsigned shift = 8u - static_cast<unsigned>(bpp) - static_cast<unsigned>(bit % 8);
  const unsigned mask = ((1u << bpp) - 1u) << shift;
  row[bit / 8] = static_cast<std::uint8_t>((row[bit / 8] & ~mask) | ((unsigned{index} << shift) & mask));
}

}  // namespace tramelka
