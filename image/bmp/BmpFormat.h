#pragma once
// The BMP file layout as data, shared by the reader and the writer: the named constants
// of the format, the table of image-header kinds keyed on their size, the rules for which
// compression goes with which bit depth, and the building of a PixelFormat from masks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "image/PixelFormat.h"

namespace tramelka::bmp {

inline constexpr std::uint16_t kMagic = 0x4D42;  // "BM", little-endian
inline constexpr std::size_t kFileHeaderSize = 14;
// A BMP holds its sizes in 32 bits, so a file past 4 GiB - 1 cannot be a valid one.
inline constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFu;

// Byte offsets inside the file header.
namespace fileoff {
inline constexpr std::size_t kMagic = 0, kFileSize = 2, kReserved = 6, kOffBits = 10;
}  // namespace fileoff

// Image header sizes.
inline constexpr std::uint32_t kCoreHeaderSize = 12;  // OS/2 1.x and Windows core
inline constexpr std::uint32_t kOs2v2MinHeaderSize = 16;
inline constexpr std::uint32_t kOs2v2MaxHeaderSize = 64;
inline constexpr std::uint32_t kInfoHeaderSize = 40;
inline constexpr std::uint32_t kV2HeaderSize = 52;  // info + red, green, blue masks
inline constexpr std::uint32_t kV3HeaderSize = 56;  // info + four masks
inline constexpr std::uint32_t kV4HeaderSize = 108;
inline constexpr std::uint32_t kV5HeaderSize = 124;

// Compression codes of the Windows headers.
inline constexpr std::uint32_t kBiRgb = 0;
inline constexpr std::uint32_t kBiRle8 = 1;
inline constexpr std::uint32_t kBiRle4 = 2;
inline constexpr std::uint32_t kBiBitfields = 3;
inline constexpr std::uint32_t kBiJpeg = 4;
inline constexpr std::uint32_t kBiPng = 5;
inline constexpr std::uint32_t kBiAlphaBitfields = 6;
// The same numbers mean something else under an OS/2 2.x header.
inline constexpr std::uint32_t kOs2Huffman1D = 3;
inline constexpr std::uint32_t kOs2Rle24 = 4;

// Colour-space types of the V4 and V5 headers (four characters, stored little-endian).
inline constexpr std::uint32_t kLcsCalibratedRgb = 0;
inline constexpr std::uint32_t kLcsSRgb = 0x73524742;            // 'sRGB'
inline constexpr std::uint32_t kLcsProfileLinked = 0x4C494E4B;   // 'LINK'
inline constexpr std::uint32_t kLcsProfileEmbedded = 0x4D424544;  // 'MBED'

// Byte offsets inside the image header (from its first byte).
namespace off {
inline constexpr std::size_t kSize = 0;
inline constexpr std::size_t kCoreWidth = 4, kCoreHeight = 6, kCorePlanes = 8, kCoreBitCount = 10;
inline constexpr std::size_t kWidth = 4, kHeight = 8, kPlanes = 12, kBitCount = 14;
inline constexpr std::size_t kCompression = 16, kSizeImage = 20, kXPelsPerMeter = 24,
                             kYPelsPerMeter = 28, kClrUsed = 32, kClrImportant = 36;
inline constexpr std::size_t kRedMask = 40, kGreenMask = 44, kBlueMask = 48, kAlphaMask = 52;
inline constexpr std::size_t kCsType = 56;
inline constexpr std::size_t kProfileData = 112, kProfileSize = 116;
}  // namespace off

enum class HeaderKind { Core, Os2v2, Info, V2, V3, V4, V5 };

// What an image-header kind holds and how the writer stores an image read with it.
struct HeaderLayout {
  HeaderKind kind;
  std::uint32_t size;       // for Os2v2 the largest; a file may give any size 16..64
  bool core;                // 16-bit width and height, no compression, 3-byte colour entries
  bool os2Compression;      // compression codes 3 and 4 mean Huffman and RLE24
  int masksInHeader;        // colour masks stored inside the header: 0, 3 or 4
  bool colourSpace;         // V4 and V5 fields after the masks
  bool profile;             // V5 profile offset and size
  HeaderKind savedAs;       // the kind the writer uses
};

inline constexpr std::array<HeaderLayout, 7> kHeaderLayouts = {{
    {HeaderKind::Core, kCoreHeaderSize, true, false, 0, false, false, HeaderKind::Core},
    {HeaderKind::Os2v2, kOs2v2MaxHeaderSize, false, true, 0, false, false, HeaderKind::Info},
    {HeaderKind::Info, kInfoHeaderSize, false, false, 0, false, false, HeaderKind::Info},
    {HeaderKind::V2, kV2HeaderSize, false, false, 3, false, false, HeaderKind::V2},
    {HeaderKind::V3, kV3HeaderSize, false, false, 4, false, false, HeaderKind::V3},
    {HeaderKind::V4, kV4HeaderSize, false, false, 4, true, false, HeaderKind::V4},
    {HeaderKind::V5, kV5HeaderSize, false, false, 4, true, true, HeaderKind::V5},
}};

const HeaderLayout& Layout(HeaderKind kind);
// The layout for a header of this size, or nullopt when no header kind has it.
std::optional<HeaderLayout> LayoutForSize(std::uint32_t headerSize);

// How the pixel data of a file is stored.
enum class Encoding { Plain, Rle8, Rle4, Masks, MasksWithAlpha };

// Which compression codes go with which bit depths; anything not listed is refused.
struct CompressionRule {
  std::uint32_t code;
  bool os2;              // rule for OS/2 2.x headers (else for Windows headers)
  std::uint64_t depths;  // bit n set: n bits per pixel allowed
  Encoding encoding;
};

constexpr std::uint64_t Depths(std::initializer_list<int> bits) {
  std::uint64_t set = 0;
  for (int b : bits) set |= std::uint64_t{1} << b;
  return set;
}

inline constexpr std::array<CompressionRule, 8> kCompressionRules = {{
    {kBiRgb, false, Depths({1, 2, 4, 8, 16, 24, 32}), Encoding::Plain},
    {kBiRle8, false, Depths({8}), Encoding::Rle8},
    {kBiRle4, false, Depths({4}), Encoding::Rle4},
    {kBiBitfields, false, Depths({16, 32}), Encoding::Masks},
    {kBiAlphaBitfields, false, Depths({16, 32}), Encoding::MasksWithAlpha},
    {kBiRgb, true, Depths({1, 4, 8, 24}), Encoding::Plain},
    {kBiRle8, true, Depths({8}), Encoding::Rle8},
    {kBiRle4, true, Depths({4}), Encoding::Rle4},
}};

// The depths a core header may give.
inline constexpr std::uint64_t kCoreDepths = Depths({1, 4, 8, 24});

std::optional<Encoding> EncodingFor(const HeaderLayout& layout, std::uint32_t compression,
                                    int bitsPerPixel);

// Where a channel mask's bits sit; nullopt when the set bits are not one run.
std::optional<ChannelMask> MakeChannel(std::uint32_t mask);

// The format of a 16- or 32-bit image with these masks, or nullopt when a mask is not
// contiguous, passes the pixel's bits, the masks overlap or no colour channel is left.
std::optional<PixelFormat> MaskedFormat(int bitsPerPixel, std::uint32_t red, std::uint32_t green,
                                        std::uint32_t blue, std::uint32_t alpha);

// The format a depth has without masks in the file: the palette for 1..8 bits, 5-5-5 for
// 16, blue-green-red bytes for 24 and 32 (the fourth byte of 32 unused).
PixelFormat PlainFormat(int bitsPerPixel);

// True when the colour masks are those PlainFormat gives (the alpha mask aside).
bool HasPlainMasks(const PixelFormat& format);

inline std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}
inline void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace tramelka::bmp
