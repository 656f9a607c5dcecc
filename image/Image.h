#pragma once
// An image as the BMP codec reads and writes it: size, row order, pixel format, colour
// table, the pixel buffer in the file's own format, and what the file said beyond the
// pixels. A plain value: it knows nothing of the bitmap built on it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "image/bmp/BmpFormat.h"
#include "image/PixelFormat.h"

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
  void operator()(std::uint8_t* p) const noexcept;
};
using PixelBuffer = std::unique_ptr<std::uint8_t[], FreePixels>;

struct Image {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool topDown = false;  // rows stored top row first
  PixelFormat format;
  std::vector<RGBQuad> palette;
  std::size_t stride = 0;
  // stride * height bytes, rows in stored order; null when the image has no pixels.
  PixelBuffer pixels;
  SourceHeader source;

  std::size_t PixelBytes() const { return stride * static_cast<std::size_t>(height); }

  // Stored row of displayed row y, and displayed row of stored row y: the same mapping.
  std::size_t StoredRow(std::int32_t y) const {
    return static_cast<std::size_t>(topDown ? y : height - 1 - y);
  }
};

// ---- Pixel memory -------------------------------------------------------------------

// The limit an image's pixel memory is held to unless its caller gives another: 4 GiB, or
// half the physical memory where that is less, so that one image cannot push the machine
// into swap.
std::uint64_t DefaultPixelMemoryLimit();

// Bytes of pixel memory for width x height at this depth; nullopt when it overflows 64 bits.
std::optional<std::uint64_t> PixelMemory(std::uint64_t width, std::uint64_t height,
                                         int bitsPerPixel);

// Raises EOutOfMemory when an image of this many bytes of pixels passes `limit`.
void CheckPixelMemory(std::uint64_t bytes, std::uint64_t limit);

// Allocates a buffer for pixel data, cleared or (for data about to be overwritten) not;
// past the limit or on a failed allocation it raises EOutOfMemory.
PixelBuffer AllocatePixels(std::uint64_t bytes, bool zeroed, std::uint64_t limit);

}  // namespace tramelka
