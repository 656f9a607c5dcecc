#pragma once
// Colours of stored rows, whatever their pixel format: one pixel of a direct-colour row
// read or written as a colour, and whole rows of any format converted to 24 bits. What
// the grid marks rows with and the already-marked check compares rows by.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/Color.h"
#include "image/PixelFormat.h"

namespace tramelka {

// Colour access to one pixel of a stored row of a 16-, 24- or 32-bit format: how
// the grid reads and writes a direct-colour pixel. A write stores the nearest colour the format
// holds; alpha and unused bits stay as they were.
TColor DirectPixel(const PixelFormat& format, const std::uint8_t* row, std::int32_t x);
void SetDirectPixel(const PixelFormat& format, std::uint8_t* row, std::int32_t x, TColor color);

// Stored rows of a pixel format as blue, green, red bytes; an indexed row through a
// table of the palette's colours, made once.
class RowTo24Bit {
 public:
  // Rows of an image `width` pixels wide in this format and colour table.
  RowTo24Bit(const PixelFormat& format, const std::vector<RGBQuad>& palette, std::int32_t width);
  // Fills `to` with the colours of row `from` and zero padding up to `stride` bytes.
  void Row(const std::uint8_t* from, std::uint8_t* to, std::size_t stride) const;

 private:
  const PixelFormat format_;
  const std::int32_t width_;
  // Blue, green, red and a spare zero byte, so that a pixel is one 4-byte store.
  std::array<std::array<std::uint8_t, 4>, 256> colours_{};
};

}  // namespace tramelka
