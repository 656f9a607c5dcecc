#include "reference/ReadBmp.h"

#include <cstring>

#include "image/bmp/BmpReader.h"

namespace tramelka::bmp {

Image ReadBmp(PositionedSource& source, std::uint64_t pixelMemoryLimit) {
  PixelData where;
  SourceFrom headers(source, 0);
  Image img = ReadBmpHeaders(headers, where);
  if (img.width <= 0 || img.height <= 0) return img;
  CheckPixelMemory(where.bytes, pixelMemoryLimit);
  img.pixels = AllocatePixels(where.bytes, false, pixelMemoryLimit);
  if (where.encoding == Encoding::Rle8 || where.encoding == Encoding::Rle4) {
    // Decoded in one run from the start of the data: one place for the whole image.
    RleRows runs(source, img, where, static_cast<std::size_t>(where.bytes));
    runs.Index(where);
    runs.Decode(0, static_cast<std::size_t>(img.height), img.pixels.get());
  } else {
    const auto want = static_cast<std::size_t>(where.bytes);
    const std::size_t read = source.ReadAt(img.pixels.get(), want, where.offset);
    // Pixel data cut short: the missing bytes are zero, which is palette index 0 in an
    // indexed image and black in the others.
    if (read < want) std::memset(img.pixels.get() + read, 0, want - read);
  }
  ReadTrailingProfile(source, where, img);
  return img;
}

}  // namespace tramelka::bmp
