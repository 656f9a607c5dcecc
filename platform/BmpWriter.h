#pragma once
// Writes a TBitmap::Impl as a BMP file: headers, colour table, then the pixel buffer as
// it is held, and a V5 header's profile after the pixels.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/BitmapImpl.h"
#include "platform/ByteStream.h"

namespace tramelka::bmp {

// The number of bytes WriteBmp (or WriteBmpAs24Bit) writes for the image.
std::uint64_t SavedFileSize(const TBitmap::Impl& image, bool as24Bit);

// An image without pixels writes nothing.
void WriteBmp(const TBitmap::Impl& image, ByteSink& sink);

// Fills stored row `row` (file order) of the 24-bit image, stride bytes, padding included.
using RowFill = std::function<void(std::size_t row, std::uint8_t* to)>;

// Writes the file WriteBmp would write after the image were converted to 24 bits per
// pixel, without the converted pixels: `fill` makes each row as it is needed.
void WriteBmpAs24Bit(const TBitmap::Impl& image, ByteSink& sink, const RowFill& fill);

}  // namespace tramelka::bmp
