#pragma once
// BmpBuilder: BMP files built in code for tests. It knows the file layout on its own (it
// does not use platform/), so a test can check the codec against it.
//
//   using tramelka::test::BmpBuilder;
//   auto file = BmpBuilder{.width = 9, .height = 9, .bpp = 24}.bytes();
//   auto grey = BmpBuilder{.width = 4, .height = 2, .bpp = 8,
//                          .pixel = [](int x, int y) { return std::uint32_t(x + 4 * y); }}.bytes();
//   auto cut  = BmpBuilder{.width = 4, .height = 4, .bpp = 24, .cutAt = 60}.bytes();
//   BmpBuilder{.width = 3, .height = 3}.save("/tmp/x.bmp");
//
// Designated initialisers must follow the order of the fields below. Everything the
// header says about sizes and offsets is filled in from the other fields unless a field
// overrides it; `patches` then overwrites any bytes (to break exactly one field) and
// `cutAt` shortens the file last.
//
// Pixel values (from `pixel` or in `pixels`) are the raw stored values: a palette index
// for 1..8 bits per pixel, the 16- or 32-bit word for 16 and 32 (channels as `masks`
// says), and 0xRRGGBB for 24 (the file stores blue, green, red). Use Rgb24() to turn a
// TColor-style value (red in the lowest byte) into that.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tramelka::test {

struct BmpRgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// Byte offsets of header fields from the start of the file, for `patches`.
namespace bmpoff {
inline constexpr std::size_t kMagic = 0;           // "BM"
inline constexpr std::size_t kFileSize = 2;        // bfSize, 4 bytes
inline constexpr std::size_t kOffBits = 10;        // bfOffBits, 4 bytes
inline constexpr std::size_t kHeaderSize = 14;     // biSize, 4 bytes
inline constexpr std::size_t kWidth = 18;          // 4 bytes (2 in a 12-byte header)
inline constexpr std::size_t kHeight = 22;         // 4 bytes (2 at offset 20 in a 12-byte header)
inline constexpr std::size_t kPlanes = 26;         // 2 bytes (22 in a 12-byte header)
inline constexpr std::size_t kBitCount = 28;       // 2 bytes (24 in a 12-byte header)
inline constexpr std::size_t kCompression = 30;    // 4 bytes
inline constexpr std::size_t kSizeImage = 34;      // 4 bytes
inline constexpr std::size_t kClrUsed = 46;        // 4 bytes
inline constexpr std::size_t kClrImportant = 50;   // 4 bytes
inline constexpr std::size_t kInfoHeaderEnd = 54;  // first byte after a 40-byte header
}  // namespace bmpoff

struct BmpPatch {
  std::size_t at = 0;       // byte offset in the file
  std::uint32_t value = 0;  // written little-endian
  int size = 4;             // 1, 2 or 4 bytes
};

struct BmpBuilder {
  std::int32_t width = 1;
  std::int32_t height = 1;  // rows; give a positive number and set topDown for a top-down file
  int bpp = 24;
  std::uint32_t headerSize = 40;  // 12 (core), 16..64 (OS/2 v2), 40, 52, 56, 108, 124
  std::uint32_t compression = 0;  // 0 none, 1 RLE8, 2 RLE4, 3 bit fields, 6 bit fields + alpha
  bool topDown = false;           // stores a negative height
  std::uint16_t planes = 1;
  // Colour table. Empty for an indexed format means a grey ramp of 1 << bpp entries.
  // A core header stores 3 bytes an entry, every other header 4.
  std::vector<BmpRgb> palette;
  // {red, green, blue} or {red, green, blue, alpha}. Empty means 0x7C00/0x3E0/0x1F for
  // 16 bits per pixel and 0xFF0000/0xFF00/0xFF otherwise. Stored after a 40-byte header
  // when compression is 3 (three masks) or 6 (four), and inside headers of 52 bytes and up.
  std::vector<std::uint32_t> masks;
  std::optional<std::uint32_t> clrUsed;  // default: the palette's entry count
  std::uint32_t gap = 0;                 // bytes of 0xEE between colour table and pixel data
  // The stored pixel area, byte for byte, rows in file order with their padding. When
  // empty the area is built from `pixel` (or left zero when that is unset). RLE data
  // must be given here.
  std::vector<std::uint8_t> pixels;
  std::function<std::uint32_t(int x, int y)> pixel;  // y = 0 is the top row as displayed
  std::optional<std::uint32_t> sizeImage;  // default: the pixel area's size
  std::optional<std::uint32_t> fileSize;   // default: the whole file
  std::optional<std::uint32_t> offBits;    // default: where the pixel data starts
  // Colour profile data for a 124-byte header, stored after the pixels; `linkedProfile`
  // marks it as a file name instead of embedded data.
  std::vector<std::uint8_t> profile;
  bool linkedProfile = false;
  std::vector<BmpPatch> patches;
  std::optional<std::size_t> cutAt;  // keep only this many bytes of the file

  static std::uint32_t Rgb24(std::uint32_t tcolor) {
    return ((tcolor & 0xFFu) << 16) | (tcolor & 0xFF00u) | ((tcolor >> 16) & 0xFFu);
  }

  static std::size_t Stride(std::int64_t w, int bitsPerPixel) {
    return static_cast<std::size_t>((w * bitsPerPixel + 31) / 32 * 4);
  }

  std::vector<BmpRgb> Colours() const {
    if (!palette.empty() || bpp > 8) return palette;
    std::vector<BmpRgb> ramp(std::size_t{1} << bpp);
    const unsigned last = static_cast<unsigned>(ramp.size() - 1);
    for (unsigned i = 0; i < ramp.size(); ++i) {
      const auto v = static_cast<std::uint8_t>(i * 255 / last);
      ramp[i] = {v, v, v};
    }
    return ramp;
  }

  std::vector<std::uint32_t> Masks() const {
    if (!masks.empty()) return masks;
    if (bpp == 16) return {0x7C00, 0x3E0, 0x1F};
    return {0xFF0000, 0xFF00, 0xFF};
  }

  std::vector<std::uint8_t> PixelArea() const {
    if (!pixels.empty() || !pixel) {
      if (!pixels.empty() || compression == 1 || compression == 2) return pixels;
      return std::vector<std::uint8_t>(Stride(width, bpp) * static_cast<std::size_t>(height), 0);
    }
    const std::size_t stride = Stride(width, bpp);
    std::vector<std::uint8_t> area(stride * static_cast<std::size_t>(height), 0);
    for (int y = 0; y < height; ++y) {
      const int stored = topDown ? y : height - 1 - y;
      std::uint8_t* row = area.data() + stride * static_cast<std::size_t>(stored);
      for (int x = 0; x < width; ++x) {
        const std::uint32_t v = pixel(x, y);
        if (bpp < 8) {
          const int perByte = 8 / bpp;
          const int shift = 8 - bpp * (x % perByte + 1);
          const auto mask = static_cast<std::uint32_t>((1u << bpp) - 1);
          row[x / perByte] = static_cast<std::uint8_t>(row[x / perByte] | ((v & mask) << shift));
        } else {
          const int n = bpp / 8;
          for (int i = 0; i < n; ++i)
            row[static_cast<std::size_t>(x * n + i)] = static_cast<std::uint8_t>(v >> (8 * i));
        }
      }
    }
    return area;
  }

  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out;
    auto put = [&out](std::uint32_t v, int n) {
      for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    auto u32 = [](std::int64_t v) { return static_cast<std::uint32_t>(v); };
    const bool core = headerSize == 12;
    const std::vector<BmpRgb> colours = Colours();
    const std::vector<std::uint32_t> m = Masks();
    const std::size_t maskBytes =
        headerSize == 40 && compression == 3 ? 12 : headerSize == 40 && compression == 6 ? 16 : 0;
    const std::size_t paletteBytes = colours.size() * (core ? 3 : 4);
    const std::vector<std::uint8_t> area = PixelArea();
    const std::size_t dataAt = 14 + headerSize + maskBytes + paletteBytes + gap;
    const std::size_t profileAt = dataAt + area.size();
    const std::size_t total = profileAt + profile.size();

    // File header.
    out.push_back('B');
    out.push_back('M');
    put(fileSize.value_or(u32(static_cast<std::int64_t>(total))), 4);
    put(0, 4);
    put(offBits.value_or(u32(static_cast<std::int64_t>(dataAt))), 4);

    // Image header, built at full V5 length and cut to headerSize.
    std::vector<std::uint8_t> h;
    auto hput = [&h](std::uint32_t v, int n) {
      for (int i = 0; i < n; ++i) h.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    hput(headerSize, 4);
    if (core) {
      hput(u32(width), 2);
      hput(u32(height), 2);
      hput(planes, 2);
      hput(u32(bpp), 2);
    } else {
      hput(u32(width), 4);
      hput(u32(topDown ? -std::int64_t{height} : height), 4);
      hput(planes, 2);
      hput(u32(bpp), 2);
      hput(compression, 4);
      hput(sizeImage.value_or(u32(static_cast<std::int64_t>(area.size()))), 4);
      hput(2835, 4);
      hput(2835, 4);
      hput(clrUsed.value_or(u32(static_cast<std::int64_t>(colours.size()))), 4);
      hput(0, 4);  // clrImportant
      if (headerSize == 52 || headerSize == 56 || headerSize >= 108) {
        for (std::size_t i = 0; i < 4; ++i) hput(i < m.size() ? m[i] : 0, 4);
        const bool hasProfile = !profile.empty();
        hput(hasProfile ? (linkedProfile ? 0x4C494E4Bu : 0x4D424544u) : 0x73524742u, 4);
        for (int i = 0; i < 9 + 3; ++i) hput(0, 4);  // endpoints and gamma
        hput(4, 4);                                  // intent
        hput(hasProfile ? u32(static_cast<std::int64_t>(profileAt - 14)) : 0, 4);
        hput(u32(static_cast<std::int64_t>(profile.size())), 4);
        hput(0, 4);
      }
    }
    h.resize(headerSize, 0);
    out.insert(out.end(), h.begin(), h.end());
    for (std::size_t i = 0; i < maskBytes / 4; ++i) put(i < m.size() ? m[i] : 0, 4);
    for (const BmpRgb& c : colours) {
      out.push_back(c.b);
      out.push_back(c.g);
      out.push_back(c.r);
      if (!core) out.push_back(0);
    }
    out.insert(out.end(), gap, 0xEE);
    out.insert(out.end(), area.begin(), area.end());
    out.insert(out.end(), profile.begin(), profile.end());

    for (const BmpPatch& p : patches) {
      if (p.at + static_cast<std::size_t>(p.size) > out.size())
        throw std::out_of_range("BmpBuilder: patch past the end of the file");
      for (int i = 0; i < p.size; ++i)
        out[p.at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(p.value >> (8 * i));
    }
    if (cutAt && *cutAt < out.size()) out.resize(*cutAt);
    return out;
  }

  void save(const std::string& path) const {
    const std::vector<std::uint8_t> data = bytes();
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    if (!f) throw std::runtime_error("BmpBuilder: cannot write " + path);
  }
};

}  // namespace tramelka::test
