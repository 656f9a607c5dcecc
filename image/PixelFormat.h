#pragma once
// How pixels are stored: one description of a pixel format that the codec, the bitmap
// and the grid pass share.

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

}  // namespace tramelka
