#pragma once
// The whole-image reference the tests, the fuzz target and the benchmarks hold the
// streamed marking to; no shipped program links it.
//
// TBitmap: an image in memory. It owns an Image, the codec's plain value, and keeps the
// pixels in the file's own pixel format (bits per pixel, palette, channel masks), so a
// file is read straight into one buffer and written straight back out of it. On top it
// reads single pixels as colours for code that does not care about the format, and
// converts to 24 bits per pixel.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/ByteStream.h"
#include "image/Color.h"
#include "image/Image.h"
#include "image/PixelFormat.h"
#include "image/RowColours.h"

namespace tramelka {

class TBitmap {
 public:
  TBitmap();  // empty, 0 x 0
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;
  TBitmap(TBitmap&&) noexcept;
  TBitmap& operator=(TBitmap&&) noexcept;

  // A new image of the given size and format, pixels zero; palette empty. Its pixel
  // memory, now and after a conversion, is held to `memoryLimit` bytes (EOutOfMemory).
  static TBitmap Create(std::int32_t width, std::int32_t height, const PixelFormat& format,
                        std::uint64_t memoryLimit = DefaultPixelMemoryLimit());

  std::int32_t Width() const { return image_.width; }
  std::int32_t Height() const { return image_.height; }  // positive also for a top-down file
  bool Empty() const { return Width() == 0 && Height() == 0; }  // 0 x 0 (a zero-byte file)
  const PixelFormat& Format() const { return image_.format; }

  // Colour table of an indexed image; at most PaletteCapacity() entries.
  const std::vector<RGBQuad>& Palette() const { return image_.palette; }
  std::size_t PaletteCapacity() const;  // 1 << bitsPerPixel for indexed formats, else 0
  void SetPalette(std::vector<RGBQuad> palette);

  // Row y of the image as displayed (0 is the top row), in the stored pixel format.
  // A row outside the image raises EInvalidGraphic.
  std::uint8_t* ScanLine(std::int32_t y);
  const std::uint8_t* ScanLine(std::int32_t y) const;
  std::size_t Stride() const { return image_.stride; }  // bytes of a stored row

  // The pixel's colour, channels widened to 8 bits; byte 3 is 0. A point outside the
  // image gives 0xFFFFFFFF, as GetPixel does.
  TColor Pixel(std::int32_t x, std::int32_t y) const;

  // Re-stores the image as 24 bits per pixel with the same colours (for an indexed
  // image whose palette cannot take the colours it must show). Past the memory limit it
  // raises EOutOfMemory and leaves the image as it was.
  void ConvertTo24Bit();
  // Re-stores the image in `format` (an indexed one the palette fits), each stored row
  // made by `convert` from the old one: `stride` bytes of the new row to fill. The palette
  // stays. Past the memory limit it raises EOutOfMemory and leaves the image as it was.
  void ConvertRows(const PixelFormat& format,
                   const std::function<void(const std::uint8_t* from, std::uint8_t* to, std::size_t stride)>& convert);

  // Reads a BMP. A zero-byte source is an empty image; a failed read leaves the image as
  // it was. Errors: EReadError, EInvalidGraphic, EOutOfMemory (pixel memory past
  // `memoryLimit`, which then also holds for conversions).
  void LoadFromStream(PositionedSource& source, std::uint64_t memoryLimit = DefaultPixelMemoryLimit());
  // Writes the image as a BMP; an empty image writes nothing (a zero-byte file).
  void SaveToStream(PositionedSink& sink) const;

  // The image as the codec sees it.
  const Image& Data() const { return image_; }

 private:
  Image image_;
  std::uint64_t memoryLimit_ = DefaultPixelMemoryLimit();
};

}  // namespace tramelka
