#pragma once
// What a TBitmap holds, shared by Bitmap.cpp and the BMP reader and writer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/Bitmap.h"
#include "platform/BmpFormat.h"
#include "platform/PixelMemory.h"

namespace tramelka {

// What the file said beyond the pixels, so that a save can write the image back under
// the same kind of header.
struct SourceHeader {
  bmp::HeaderKind kind = bmp::HeaderKind::Info;
  std::uint32_t compression = bmp::kBiRgb;
  // The image header as read, zero past its size (resolution, colour space, V5 fields).
  std::array<std::uint8_t, bmp::kV5HeaderSize> raw{};
  // A V5 header's embedded profile or linked profile name; empty when there is none or
  // it could not be read in full.
  std::vector<std::uint8_t> profile;
};

// Pixel memory, from AllocatePixels.
struct FreePixels {
  void operator()(std::uint8_t* p) const noexcept { FreePixelMemory(p); }
};
using PixelBuffer = std::unique_ptr<std::uint8_t[], FreePixels>;

struct TBitmap::Impl {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool topDown = false;  // rows stored top row first
  PixelFormat format;
  std::vector<RGBQuad> palette;
  std::size_t stride = 0;
  // stride * height bytes, rows in stored order; null when the image has no pixels.
  PixelBuffer pixels;
  bool modified = false;
  SourceHeader source;

  // Nearest-palette-entry answers for SetPixel on indexed images, dropped whenever the
  // palette changes; slot = colour hash, value = colour + 1 in the high bits, index low.
  mutable std::unique_ptr<std::array<std::uint64_t, 4096>> nearest;

  std::size_t PixelBytes() const { return stride * static_cast<std::size_t>(height); }

  // Stored row of displayed row y.
  std::size_t StoredRow(std::int32_t y) const {
    return static_cast<std::size_t>(topDown ? y : height - 1 - y);
  }
};

// Allocates a buffer for pixel data, cleared or (for data about to be overwritten) not;
// a failed allocation raises EOutOfMemory.
PixelBuffer AllocatePixels(std::uint64_t bytes, bool zeroed);

// Raises EOutOfMemory when an image of this many bytes of pixels passes the limit.
void CheckPixelMemory(std::uint64_t bytes);

// Bytes of pixel memory for width x height at this depth; nullopt when it overflows 64 bits.
std::optional<std::uint64_t> PixelMemory(std::uint64_t width, std::uint64_t height,
                                         int bitsPerPixel);

}  // namespace tramelka
