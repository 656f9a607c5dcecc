/*
 * Checks a PNG's structure by stepping from chunk to chunk, trusting each stated length to find
 * the next header and comparing no CRC value. WalkChunks drives it: one read takes in the
 * signature and IHDR, ParseIhdr validates the fields, then a loop classifies each chunk and fills
 * the Layout. Two flags and a place marker carry what has been seen, which is how order and
 * duplicates are judged. Problems leave as exceptions, so a Layout comes back only once IEND is
 * reached.
 */
#include "image/png/PngChunks.h"

#include <algorithm>

#include "core/Exceptions.h"

namespace tramelka::png {

namespace {

std::uint32_t BigEndian32(const std::uint8_t* p) {
  // Each byte is widened first: as a plain int, a byte of 0x80 or more shifted by 24 would reach
  // the sign bit.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

[[noreturn]] void Invalid() { throw EInvalidGraphic(msg::kInvalidPng); }
[[noreturn]] void CutShort() { throw EReadError(msg::kReadError); }

void ReadExactly(PositionedSource& source, void* to, std::size_t n, std::uint64_t at) {
  if (source.ReadAt(to, n, at) != n) CutShort();
}

// Every byte of a chunk type is an ASCII letter.
bool IsChunkType(const std::uint8_t* p) {
  return std::all_of(p, p + 4, [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

bool DepthFits(ColorType type, int depth) {
  switch (type) {
    case ColorType::Grey:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case ColorType::Palette:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case ColorType::RGB:
    case ColorType::GreyAlpha:
    case ColorType::RGBA:
      return depth == 8 || depth == 16;
  }
  // Reached only by a value outside the enumerators, which ParseIhdr rejects before its cast.
  return false;
}

// `p` must point at all 13 bytes of IHDR's data.
Header ParseIhdr(const std::uint8_t* p) {
  Header h;
  h.width = BigEndian32(p);
  h.height = BigEndian32(p + 4);
  h.bitDepth = p[8];
  const std::uint8_t type = p[9];
  if (h.width == 0 || h.height == 0 || h.width > kMaxSide || h.height > kMaxSide) Invalid();
  if (type != 0 && type != 2 && type != 3 && type != 4 && type != 6) Invalid();
  h.colorType = static_cast<ColorType>(type);
  if (!DepthFits(h.colorType, h.bitDepth)) Invalid();
  // Compression and filter method 0 are the only ones there are; interlace 0 or Adam7.
  if (p[10] != 0 || p[11] != 0 || p[12] > 1) Invalid();
  h.interlaced = p[12] == 1;
  return h;
}

// The level class a zlib stream's header names (RFC 1950's FLEVEL), or the default's
// where the two bytes are no zlib header for deflate.
int LevelOf(std::uint8_t cmf, std::uint8_t flg) {
  // For example 0x78 0x9C: method 8, window 7, and 0x789C = 30876 = 31 x 996, so it passes; its
  // top two bits are 2, giving level 6.
  if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || ((unsigned{cmf} << 8) | flg) % 31 != 0) return 6;
  static constexpr int kLevels[4] = {1, 4, 6, 9};
  return kLevels[flg >> 6];
}

}  // namespace

int Header::Channels() const {
  switch (colorType) {
    case ColorType::Grey:
    case ColorType::Palette:
      return 1;
    case ColorType::GreyAlpha:
      return 2;
    case ColorType::RGB:
      return 3;
    case ColorType::RGBA:
      return 4;
  }
  return 1;
}

bool HasSignature(std::span<const std::uint8_t> head) {
  return head.size() >= kSignature.size() && std::equal(kSignature.begin(), kSignature.end(), head.begin());
}

Layout WalkChunks(PositionedSource& source, const Limits& limits) {
  std::uint8_t head[kSignature.size() + kChunkHeaderSize + kIhdrSize];
  const std::size_t got = source.ReadAt(head, sizeof head, 0);
  if (!HasSignature({head, got})) {
    // A source that ends inside a matching signature, even an empty one, counts as cut short, not
    // as another format.
    if (got < kSignature.size() && std::equal(head, head + got, kSignature.begin())) CutShort();
    Invalid();
  }
  if (got < sizeof head) CutShort();
  if (BigEndian32(head + 8) != kIhdrSize || BigEndian32(head + 12) != kIHDR) Invalid();

  Layout layout;
  layout.header = ParseIhdr(head + 16);
  // 8 + 8 + 13 + 4 = 33, the first byte after IHDR's CRC.
  std::uint64_t at = kSignature.size() + kChunkHeaderSize + kIhdrSize + kChunkCrcSize;
  Place place = Place::BeforePlte;
  bool seenIdat = false, idatEnded = false;
  for (;;) {
    // A chunk's header, and for the first IDAT the two bytes of its zlib header.
    std::uint8_t bytes[kChunkHeaderSize + 2];
    const std::size_t n = source.ReadAt(bytes, sizeof bytes, at);
    // Only a missing header fails here. Data or a CRC cut off shows when the next header cannot be
    // read.
    if (n < kChunkHeaderSize) CutShort();
    const std::uint32_t length = BigEndian32(bytes);
    const std::uint32_t type = BigEndian32(bytes + 4);
    if (length > kMaxChunkLength || !IsChunkType(bytes + 4)) Invalid();
    // The sum is made in 64 bits, so a large length cannot wrap and send the walk backwards.
    const std::uint64_t next = at + kChunkHeaderSize + length + kChunkCrcSize;
    if (type == kACTL) throw EInvalidGraphic(msg::kAnimatedPng);
    if (type == kIDAT) {
      if (idatEnded || (layout.header.colorType == ColorType::Palette && !layout.hasPalette)) Invalid();
      // With fewer than two data bytes, bytes[8] and bytes[9] would reach into the CRC, so the
      // default level stays.
      if (!seenIdat && length >= 2 && n == sizeof bytes) layout.level = LevelOf(bytes[8], bytes[9]);
      seenIdat = true;
      place = Place::AfterIdat;
    } else {
      // IDAT chunks must be consecutive: another one after this point is invalid.
      if (seenIdat) idatEnded = true;
      if (type == kIEND) {
        if (!seenIdat || length != 0) Invalid();
        // The file may go on past IEND; it must hold IEND's CRC.
        std::uint8_t crc[kChunkCrcSize];
        ReadExactly(source, crc, sizeof crc, at + kChunkHeaderSize);
        return layout;
      }
      if (type == kPLTE) {
        if (layout.hasPalette || seenIdat) Invalid();
        layout.hasPalette = true;
        place = Place::BeforeIdat;
      } else if (type == kTRNS) {
        if (layout.hasTransparency || seenIdat) Invalid();
        layout.hasTransparency = true;
      } else if (IsCritical(type)) {
        Invalid();  // IHDR again, or a critical chunk we cannot read
      } else {
        // Tested before the push, so the list never exceeds the limit.
        if (layout.ancillary.size() >= limits.maxAncillaryChunks) throw EOutOfMemory(msg::kOutOfMemory);
        layout.ancillary.push_back({type, length, at, place});
      }
    }
    at = next;
  }
}

}  // namespace tramelka::png
