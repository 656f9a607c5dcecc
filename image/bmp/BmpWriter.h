#pragma once
// Writes an Image as a BMP file: headers, colour table, then the pixel buffer as it is
// held, and a V5 header's profile after the pixels.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ByteStream.h"
#include "image/Image.h"

namespace tramelka::bmp {

// The number of bytes WriteBmp (or WriteBmpAs24Bit) writes for the image.
std::uint64_t SavedFileSize(const Image& image, bool as24Bit);

// Where WriteBmp (or WriteBmpAs24Bit) puts each part of the file, for a writer that
// writes the pixels a few rows at a time. The image needs its size, format, palette and
// header, not its pixels.
struct SavedLayout {
  std::vector<std::uint8_t> head;  // everything before the pixels
  std::uint64_t pixelsAt = 0;      // head.size(): where stored row 0 goes
  std::size_t stride = 0;          // of a stored row in the file
  bool profile = false;            // the image's profile follows the pixels
  std::uint64_t size = 0;          // of the whole file
};
SavedLayout SaveLayout(const Image& image, bool as24Bit);

// An image without pixels writes nothing.
void WriteBmp(const Image& image, ByteSink& sink);

// Where WriteBmpAs24Bit takes its pixels from, one row at a time.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // Fills `to` with stored row `row` (file order: bottom row first in a bottom-up file) as
  // blue, green, red bytes, padding included: `stride` bytes in all.
  virtual void Row(std::size_t row, std::uint8_t* to, std::size_t stride) = 0;
};

// Writes the file WriteBmp would write were the image stored at 24 bits per pixel, with
// the image's size, row order and header, and the pixels `rows` gives: the 24-bit image
// is never held whole.
void WriteBmpAs24Bit(const Image& image, ByteSink& sink, RowSource& rows);

}  // namespace tramelka::bmp
