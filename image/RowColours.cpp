/*
 * Reads and writes single pixels of 16-, 24- and 32-bit rows, and turns whole rows, indexed or
 * direct-colour, into 24-bit ones. RowTo24Bit prepares its colour lookup once from the palette,
 * and Row then uses it for each indexed row; direct-colour rows go through DirectPixel instead.
 */
#include "image/RowColours.h"

#include <cstring>

#include "image/Image.h"
#include "image/bmp/BmpFormat.h"

namespace tramelka {

namespace {

// A 16- or 32-bit pixel value, little-endian.
std::uint32_t LoadPixel(const std::uint8_t* p, int bytes) { return bytes == 2 ? bmp::Get16(p) : bmp::Get32(p); }
void StorePixel(std::uint8_t* p, int bytes, std::uint32_t v) { bytes == 2 ? bmp::Put16(p, v) : bmp::Put32(p, v); }

// A 6-bit 32 gives (32 * 255 + 31) / 63 = 130, and Narrow takes 130 back to 32: a channel of up to
// 8 bits keeps its value through both.
std::uint8_t Widen(std::uint32_t value, const ChannelMask& c) {
  if (c.width == 0) return 0;
  const std::uint64_t v = (value & c.mask) >> c.shift;
  const std::uint64_t max = (std::uint64_t{1} << c.width) - 1;
  return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

std::uint32_t Narrow(std::uint8_t v, const ChannelMask& c) {
  if (c.width == 0) return 0;
  const std::uint64_t max = (std::uint64_t{1} << c.width) - 1;
  return static_cast<std::uint32_t>(((v * max + 127) / 255) << c.shift);
}

}  // namespace

// ---- Pixels of direct-colour rows ---------------------------------------------------

TColor DirectPixel(const PixelFormat& f, const std::uint8_t* line, std::int32_t x) {
  if (f.bitsPerPixel == 24) {
    const std::uint8_t* p = line + 3 * static_cast<std::size_t>(x);
    return ColorOf(p[2], p[1], p[0]);
  }
  const int bytes = f.bitsPerPixel / 8;
  const std::uint32_t v = LoadPixel(line + static_cast<std::size_t>(x) * static_cast<std::size_t>(bytes), bytes);
  return ColorOf(Widen(v, f.red), Widen(v, f.green), Widen(v, f.blue));
}

void SetDirectPixel(const PixelFormat& f, std::uint8_t* line, std::int32_t x, TColor c) {
  if (f.bitsPerPixel == 24) {
    std::uint8_t* p = line + 3 * static_cast<std::size_t>(x);
    p[0] = BlueOf(c);
    p[1] = GreenOf(c);
    p[2] = RedOf(c);
    return;
  }
  const int bytes = f.bitsPerPixel / 8;
  std::uint8_t* p = line + static_cast<std::size_t>(x) * static_cast<std::size_t>(bytes);
  // With masks 0x7C00, 0x03E0 and 0x001F, bit 15 lies outside them all and keeps its value; so
  // does an alpha channel.
  const std::uint32_t keep = ~(f.red.mask | f.green.mask | f.blue.mask);
  const std::uint32_t v = (LoadPixel(p, bytes) & keep) | Narrow(RedOf(c), f.red) |
                          Narrow(GreenOf(c), f.green) | Narrow(BlueOf(c), f.blue);
  StorePixel(p, bytes, v);
}

RowTo24Bit::RowTo24Bit(const PixelFormat& format, const std::vector<RGBQuad>& palette, std::int32_t width)
    : format_(format), width_(width) {
  // Row does not read colours_ for direct formats, so it is left unfilled.
  if (!format_.Indexed()) return;
  for (std::size_t i = 0; i < colours_.size(); ++i) {
    // An index past the colour table reads as black.
    const RGBQuad q = i < palette.size() ? palette[i] : RGBQuad{};
    colours_[i] = {q.blue, q.green, q.red, 0};
  }
}

void RowTo24Bit::Row(const std::uint8_t* from, std::uint8_t* to, std::size_t stride) const {
  const int bpp = format_.bitsPerPixel;
  std::uint8_t* p = to;
  if (bpp == 8) {
    // Four bytes a pixel, the fourth overwritten by the next pixel: one store instead of
    // three. The last pixel takes three, as the row may end there.
    if (width_ > 0) {
      // Pixel x writes bytes 3x to 3x + 3. With 4 pixels the last starts at byte 9 of a 12-byte
      // row, and a fourth byte would land in the next row or past the buffer.
      for (std::int32_t x = 0; x < width_ - 1; ++x, p += 3) std::memcpy(p, colours_[from[x]].data(), 4);
      std::memcpy(p, colours_[from[width_ - 1]].data(), 3);
      p += 3;
    }
  } else if (format_.Indexed()) {
    for (std::int32_t x = 0; x < width_; ++x, p += 3)
      std::memcpy(p, colours_[IndexAt(from, static_cast<std::size_t>(x), bpp)].data(), 3);
  } else {
    for (std::int32_t x = 0; x < width_; ++x, p += 3) {
      const TColor c = DirectPixel(format_, from, x);
      p[0] = BlueOf(c);
      p[1] = GreenOf(c);
      p[2] = RedOf(c);
    }
  }
  // p stands just past the last pixel, so this clears the padding: 1 byte for 5 pixels in a
  // 16-byte row. A stride under 3 * width would wrap the count to a huge size.
  std::memset(p, 0, static_cast<std::size_t>(to + stride - p));
}

}  // namespace tramelka
