/*
 * Turns the numbers in a BMP header into a layout, an encoding and a pixel format, refusing with
 * nullopt what the tables or mask rules do not allow. A header's size picks its layout, which then
 * decides how EncodingFor reads the compression code. Masks go through MaskedFormat, which plain
 * 16-, 24- and 32-bit formats use too. Nothing here keeps state.
 */
#include "image/bmp/BmpFormat.h"

#include <bit>

namespace tramelka {

std::uint64_t RowStride(std::uint64_t width, int bitsPerPixel) {
  // Rounds up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words,
  // 16 bytes.
  return (width * static_cast<std::uint64_t>(bitsPerPixel) + 31) / 32 * 4;
}

namespace bmp {

const HeaderLayout& Layout(HeaderKind kind) {
  for (const HeaderLayout& l : kHeaderLayouts)
    if (l.kind == kind) return l;
  return kHeaderLayouts[2];  // unreachable: every kind has a row
}

std::optional<HeaderLayout> LayoutForSize(std::uint32_t headerSize) {
  // Exact sizes go first, since 40, 52 and 56 also lie in the OS/2 range below.
  for (const HeaderLayout& l : kHeaderLayouts)
    if (l.size == headerSize) return l;
  // OS/2 2.x headers may stop after any field; what they leave out reads as zero.
  if (headerSize >= kOs2v2MinHeaderSize && headerSize <= kOs2v2MaxHeaderSize)
    return Layout(HeaderKind::Os2v2);
  return std::nullopt;
}

std::optional<Encoding> EncodingFor(const HeaderLayout& layout, std::uint32_t compression,
                                    int bitsPerPixel) {
  // Keeps the shift below within 64 bits.
  if (bitsPerPixel <= 0 || bitsPerPixel > 32) return std::nullopt;
  const std::uint64_t depth = std::uint64_t{1} << bitsPerPixel;
  if (layout.core) {
    if ((kCoreDepths & depth) == 0) return std::nullopt;
    return Encoding::Plain;
  }
  for (const CompressionRule& r : kCompressionRules)
    if (r.code == compression && r.os2 == layout.os2Compression && (r.depths & depth) != 0)
      return r.encoding;
  return std::nullopt;
}

std::optional<ChannelMask> MakeChannel(std::uint32_t mask) {
  // An absent channel is valid, and must leave here: countr_zero(0) is 32, too far to shift.
  if (mask == 0) return ChannelMask{};
  const int shift = std::countr_zero(mask);
  const std::uint32_t run = mask >> shift;
  // 0x7C00 gives run 0x1F, and 0x1F & 0x20 is 0; a run of 0b101 leaves 0b100. A full 32-bit run
  // wraps to 0 and passes.
  if ((run & (run + 1)) != 0) return std::nullopt;  // holes in the run
  return ChannelMask{mask, static_cast<std::uint8_t>(shift),
                     static_cast<std::uint8_t>(std::popcount(mask))};
}

std::optional<PixelFormat> MaskedFormat(int bitsPerPixel, std::uint32_t red, std::uint32_t green,
                                        std::uint32_t blue, std::uint32_t alpha) {
  if (bitsPerPixel != 16 && bitsPerPixel != 32) return std::nullopt;
  const std::uint32_t room = bitsPerPixel == 16 ? 0xFFFFu : 0xFFFFFFFFu;
  const std::uint32_t all[] = {red, green, blue, alpha};
  std::uint32_t seen = 0;
  for (std::uint32_t m : all) {
    if ((m & ~room) != 0 || (m & seen) != 0) return std::nullopt;
    seen |= m;
  }
  if ((red | green | blue) == 0) return std::nullopt;
  const auto r = MakeChannel(red), g = MakeChannel(green), b = MakeChannel(blue),
             a = MakeChannel(alpha);
  if (!r || !g || !b || !a) return std::nullopt;
  PixelFormat f;
  f.bitsPerPixel = bitsPerPixel;
  f.red = *r;
  f.green = *g;
  f.blue = *b;
  f.alpha = *a;
  return f;
}

PixelFormat PlainFormat(int bitsPerPixel) {
  if (bitsPerPixel == 16) return *MaskedFormat(16, 0x7C00, 0x3E0, 0x1F, 0);
  PixelFormat f;
  // MaskedFormat refuses 24, so both depths are built as 32 and the real depth is set afterwards.
  if (bitsPerPixel >= 24) f = *MaskedFormat(32, 0xFF0000, 0xFF00, 0xFF, 0);
  f.bitsPerPixel = bitsPerPixel;
  return f;
}

bool HasPlainMasks(const PixelFormat& format) {
  const PixelFormat plain = PlainFormat(format.bitsPerPixel);
  return format.red.mask == plain.red.mask && format.green.mask == plain.green.mask &&
         format.blue.mask == plain.blue.mask;
}

}  // namespace bmp
}  // namespace tramelka
