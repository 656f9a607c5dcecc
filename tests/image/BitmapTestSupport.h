#pragma once
// Helpers shared by the bitmap tests: load and save through memory, read a file with
// Qt's own BMP reader, and compare pictures pixel by pixel.

#include <gtest/gtest.h>

#include <QImage>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "reference/Bitmap.h"
#include "core/ByteStream.h"

namespace tramelka::test {

using Bytes = std::vector<std::uint8_t>;

inline TBitmap LoadBytes(const Bytes& bytes, std::uint64_t memoryLimit = DefaultPixelMemoryLimit()) {
  MemorySource source(bytes);
  TBitmap bitmap;
  bitmap.LoadFromStream(source, memoryLimit);
  return bitmap;
}

inline Bytes SaveBytes(const TBitmap& bitmap) {
  MemorySink sink;
  bitmap.SaveToStream(sink);
  return sink.Bytes();
}

// Qt's reading of a BMP file; a null image when Qt does not take it.
inline QImage QtRead(const Bytes& bytes) {
  QImage image;
  image.loadFromData(bytes.data(), static_cast<int>(bytes.size()), "BMP");
  return image;
}

inline std::uint32_t Le32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b.at(at)} | (std::uint32_t{b.at(at + 1)} << 8) |
         (std::uint32_t{b.at(at + 2)} << 16) | (std::uint32_t{b.at(at + 3)} << 24);
}
inline std::uint16_t Le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

// A picture as colours, row 0 at the top, red in the lowest byte.
struct Picture {
  int width = 0, height = 0;
  std::vector<TColor> pixels;
  // Pixels whose colour says nothing (fully transparent in a reference); empty = none.
  std::vector<bool> undefined;
  TColor At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
  bool Undefined(int x, int y) const {
    return !undefined.empty() && undefined[static_cast<std::size_t>(y * width + x)];
  }
};

inline Picture PictureOf(const TBitmap& b) {
  Picture p{b.Width(), b.Height(), {}, {}};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) p.pixels.push_back(b.Pixel(x, y) & 0xFFFFFFu);
  return p;
}

// Colours only: alpha plays no part in our pixels. A fully transparent pixel of an image
// with alpha has no colour to compare with (its stored colour is the maker's whim).
inline Picture PictureOf(const QImage& q) {
  const QImage image = q.convertToFormat(QImage::Format_ARGB32);
  Picture p{image.width(), image.height(), {}, {}};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const QRgb c = image.pixel(x, y);
      p.pixels.push_back(ColorOf(static_cast<std::uint8_t>(qRed(c)), static_cast<std::uint8_t>(qGreen(c)),
                             static_cast<std::uint8_t>(qBlue(c))));
      p.undefined.push_back(q.hasAlphaChannel() && qAlpha(c) == 0);
    }
  return p;
}

inline std::string ColourText(TColor c) {
  char text[32];
  std::snprintf(text, sizeof text, "(%d,%d,%d)", RedOf(c), GreenOf(c), BlueOf(c));
  return text;
}

// Same size, and every channel of every pixel within `tolerance`; names the first miss.
inline ::testing::AssertionResult SamePicture(const Picture& got, const Picture& want, int tolerance = 0) {
  if (got.width != want.width || got.height != want.height)
    return ::testing::AssertionFailure() << "size " << got.width << "x" << got.height << ", want "
                                         << want.width << "x" << want.height;
  int misses = 0;
  std::string first;
  for (int y = 0; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x) {
      if (want.Undefined(x, y)) continue;
      const TColor a = got.At(x, y), b = want.At(x, y);
      const bool close = std::abs(RedOf(a) - RedOf(b)) <= tolerance &&
                         std::abs(GreenOf(a) - GreenOf(b)) <= tolerance &&
                         std::abs(BlueOf(a) - BlueOf(b)) <= tolerance;
      if (!close && misses++ == 0)
        first = "(" + std::to_string(x) + "," + std::to_string(y) + ") is " + ColourText(a) +
                ", want " + ColourText(b);
    }
  if (misses == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << misses << " pixels differ; first " << first;
}

}  // namespace tramelka::test
