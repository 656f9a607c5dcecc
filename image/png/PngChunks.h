#pragma once
// The first look at a PNG file: a walk over its chunk headers, one read a chunk, that
// settles from them alone whether the file can be marked, before libpng reads a row or
// anything is written (as the BMP job decides from a BMP's headers). It finds a file cut
// short or missing its IEND, an animated PNG (acTL), a critical chunk we do not know, a
// chunk longer than the format allows, an IHDR that makes no image, and it notes every
// ancillary chunk with its place, so that the marked file can copy them byte for byte in
// the same order, and the compression level class of the image data.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/ByteStream.h"

namespace tramelka::png {

inline constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
inline constexpr std::uint32_t kChunkHeaderSize = 8;  // length, type
inline constexpr std::uint32_t kChunkCrcSize = 4;
inline constexpr std::uint32_t kIhdrSize = 13;
// The format's own bound on a chunk's length and on a side of the image.
inline constexpr std::uint32_t kMaxChunkLength = 0x7FFFFFFFu;
inline constexpr std::uint32_t kMaxSide = 0x7FFFFFFFu;

// A chunk type as the four bytes read as a big-endian number.
constexpr std::uint32_t ChunkType(const char (&name)[5]) {
  return (std::uint32_t{static_cast<std::uint8_t>(name[0])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(name[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(name[2])} << 8) | std::uint32_t{static_cast<std::uint8_t>(name[3])};
}
inline constexpr std::uint32_t kIHDR = ChunkType("IHDR");
inline constexpr std::uint32_t kPLTE = ChunkType("PLTE");
inline constexpr std::uint32_t kIDAT = ChunkType("IDAT");
inline constexpr std::uint32_t kIEND = ChunkType("IEND");
inline constexpr std::uint32_t kTRNS = ChunkType("tRNS");
inline constexpr std::uint32_t kACTL = ChunkType("acTL");
inline constexpr std::uint32_t kTIME = ChunkType("tIME");
inline constexpr std::uint32_t kBKGD = ChunkType("bKGD");
inline constexpr std::uint32_t kHIST = ChunkType("hIST");
inline constexpr std::uint32_t kSBIT = ChunkType("sBIT");

// The property bits of a chunk type: bit 5 of its first byte (ancillary) and of its last
// (safe to copy).
constexpr bool IsCritical(std::uint32_t type) { return (type & 0x20000000u) == 0; }
constexpr bool IsSafeToCopy(std::uint32_t type) { return (type & 0x20u) != 0; }

enum class ColorType : std::uint8_t { Grey = 0, RGB = 2, Palette = 3, GreyAlpha = 4, RGBA = 6 };

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int bitDepth = 8;
  ColorType colorType = ColorType::RGB;
  bool interlaced = false;

  int Channels() const;
  int BitsPerPixel() const { return Channels() * bitDepth; }
};

// Where an ancillary chunk stands among the critical ones.
enum class Place : std::uint8_t { BeforePlte, BeforeIdat, AfterIdat };

struct Chunk {
  std::uint32_t type = 0;
  std::uint32_t length = 0;  // of its data
  std::uint64_t offset = 0;  // of its length field in the file
  Place place = Place::BeforePlte;
};

// What the walk gives: the header, the ancillary chunks in file order (the critical ones
// are libpng's to read and write), and the zlib compression level the first IDAT's
// header names (FLEVEL: fastest 1, fast 4, default 6, maximum 9; 6 where it cannot be read).
struct Layout {
  Header header;
  std::vector<Chunk> ancillary;
  int level = 6;
  bool hasPalette = false;
  bool hasTransparency = false;  // a tRNS chunk (libpng reads it with the palette)
};

// Bounds the walk holds a file to: together they bound what copying the ancillary chunks
// keeps in memory (the list of them; their data is copied through a small buffer).
struct Limits {
  std::uint32_t maxAncillaryChunks = 100000;
};

// True when the data starts with the PNG signature.
bool HasSignature(std::span<const std::uint8_t> head);

// Walks the chunk headers from the signature to IEND. Errors: EInvalidGraphic with
// msg::kInvalidPng (no signature, IHDR not first or not valid, a chunk longer than the
// format allows, an unknown critical chunk, no IDAT, a palette image without PLTE), or with
// msg::kAnimatedPng (acTL); EReadError where the file ends before IEND's CRC or the source
// fails; EOutOfMemory (msg::kOutOfMemory) past `limits`.
Layout WalkChunks(PositionedSource& source, const Limits& limits = {});

}  // namespace tramelka::png
