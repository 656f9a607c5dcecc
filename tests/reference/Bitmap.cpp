/*
 * Holds one picture in memory and lets callers create it, read it from a BMP stream, look at its
 * pixels, convert it to 24 bits and write it out again. Everything works on the one image_, whose
 * pixel buffer, stride, format and palette have to agree with each other. An image without a pixel
 * buffer is a valid state: Pixel answers with an invalid colour there, while ScanLine throws. The
 * memory limit given to Create or LoadFromStream is kept and applies to the buffer of a later
 * conversion too.
 */
#include "reference/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "image/bmp/BmpFormat.h"
#include "image/bmp/BmpWriter.h"
#include "core/Exceptions.h"
#include "reference/ReadBmp.h"

namespace tramelka {

namespace {

// What GetPixel answers for a point outside the image.
constexpr TColor kClrInvalid = 0xFFFFFFFFu;

[[noreturn]] void InvalidGraphic() { throw EInvalidGraphic(msg::kInvalidGraphic); }

bool ValidDepth(int bpp) {
  return bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

}  // namespace

// ---- Life cycle ---------------------------------------------------------------------

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;
// Moving only the pixel buffer out would leave the source with a width and height but no pixels,
// so the whole image is exchanged for an empty one. The limit is copied and stays with both.
TBitmap::TBitmap(TBitmap&& other) noexcept
    : image_(std::exchange(other.image_, Image{})),
      memoryLimit_(other.memoryLimit_) {}
TBitmap& TBitmap::operator=(TBitmap&& other) noexcept {
  image_ = std::exchange(other.image_, Image{});  // what is left behind is an empty image
  memoryLimit_ = other.memoryLimit_;
  return *this;
}

// A width or height of zero is accepted, a negative one is not. The checks run from the depth to
// the masks to the memory needed, and nothing is allocated until all have passed.
TBitmap TBitmap::Create(std::int32_t width, std::int32_t height, const PixelFormat& format,
                        std::uint64_t memoryLimit) {
  if (width < 0 || height < 0 || !ValidDepth(format.bitsPerPixel)) InvalidGraphic();
  // For depths other than 16 and 32 the caller's masks are ignored and the plain format is used.
  PixelFormat f = bmp::PlainFormat(format.bitsPerPixel);
  if (format.bitsPerPixel == 16 || format.bitsPerPixel == 32) {
    const auto masked = bmp::MaskedFormat(format.bitsPerPixel, format.red.mask, format.green.mask,
                                          format.blue.mask, format.alpha.mask);
    if (!masked) InvalidGraphic();
    f = *masked;
  }
  const auto bytes = PixelMemory(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                                 f.bitsPerPixel);
  // No byte count at all is reported as out of memory, whatever the limit; a count that exists is
  // then held against the limit.
  if (!bytes) throw EOutOfMemory(msg::kOutOfMemory);
  CheckPixelMemory(*bytes, memoryLimit);

  TBitmap bitmap;
  bitmap.memoryLimit_ = memoryLimit;
  Image& img = bitmap.image_;
  img.width = width;
  img.height = height;
  img.format = f;
  img.stride = static_cast<std::size_t>(RowStride(static_cast<std::uint64_t>(width), f.bitsPerPixel));
  // With zero bytes the buffer stays null, which is what the accessors test for.
  if (*bytes != 0) img.pixels = AllocatePixels(*bytes, true, memoryLimit);
  // Recorded to match the masks: a 16 or 32-bit format with the plain masks counts as uncompressed
  // RGB, and one with other masks as bit fields.
  img.source.compression = bmp::HasPlainMasks(f) ? bmp::kBiRgb : bmp::kBiBitfields;
  return bitmap;
}

// ---- Plain accessors ----------------------------------------------------------------

std::size_t TBitmap::PaletteCapacity() const {
  const PixelFormat& f = Format();
  // 1 bit gives 2 entries, 4 bits 16 and 8 bits 256. Without indices the capacity is 0, so
  // SetPalette then takes only an empty palette.
  return f.Indexed() ? std::size_t{1} << f.bitsPerPixel : 0;
}

// A palette shorter than the capacity is allowed; Pixel copes with indices beyond its end.
void TBitmap::SetPalette(std::vector<RGBQuad> palette) {
  if (palette.size() > PaletteCapacity()) InvalidGraphic();
  image_.palette = std::move(palette);
}

std::uint8_t* TBitmap::ScanLine(std::int32_t y) {
  // as_const selects the const overload; without it this function would call itself without end.
  // Casting the const away again is sound because the bitmap itself is not const here.
  return const_cast<std::uint8_t*>(std::as_const(*this).ScanLine(y));
}

const std::uint8_t* TBitmap::ScanLine(std::int32_t y) const {
  // StoredRow turns the image row into its place in the buffer, so y must be checked before it is
  // used.
  if (!image_.pixels || y < 0 || y >= image_.height) InvalidGraphic();
  return image_.pixels.get() + image_.StoredRow(y) * image_.stride;
}

// ---- Pixels -------------------------------------------------------------------------

TColor TBitmap::Pixel(std::int32_t x, std::int32_t y) const {
  if (!image_.pixels || x < 0 || y < 0 || x >= image_.width || y >= image_.height) return kClrInvalid;
  const std::uint8_t* line = image_.pixels.get() + image_.StoredRow(y) * image_.stride;
  const PixelFormat& f = image_.format;
  if (!f.Indexed()) return DirectPixel(f, line, x);
  // An index past the colour table reads as black.
  const auto index = static_cast<std::size_t>(IndexAt(line, static_cast<std::size_t>(x), f.bitsPerPixel));
  if (index >= image_.palette.size()) return ColorOf(0, 0, 0);
  const RGBQuad& q = image_.palette[index];
  return ColorOf(q.red, q.green, q.blue);
}

// ---- Conversion ---------------------------------------------------------------------

void TBitmap::ConvertTo24Bit() {
  if (image_.format.bitsPerPixel == 24) return;
  // Built from the present format and palette, so it has to come before ConvertRows, which
  // overwrites the format.
  const RowTo24Bit convert(Format(), Palette(), Width());
  ConvertRows(bmp::PlainFormat(24),
              [&](const std::uint8_t* from, std::uint8_t* to, std::size_t stride) { convert.Row(from, to, stride); });
  // Cleared last: ConvertRows can throw for lack of memory, and the unchanged indexed image would
  // still need its colours.
  image_.palette.clear();
}

// Rows are converted in stored order, so the picture keeps its orientation. The given format must
// have plain masks, since the compression is set to uncompressed RGB whatever the format. An image
// without pixels gets only the new stride, format and compression.
void TBitmap::ConvertRows(
    const PixelFormat& format,
    const std::function<void(const std::uint8_t* from, std::uint8_t* to, std::size_t stride)>& convert) {
  Image& img = image_;
  const auto stride = static_cast<std::size_t>(RowStride(static_cast<std::uint64_t>(img.width), format.bitsPerPixel));
  const auto bytes = PixelMemory(static_cast<std::uint64_t>(img.width), static_cast<std::uint64_t>(img.height), format.bitsPerPixel);
  if (!bytes) throw EOutOfMemory(msg::kOutOfMemory);
  if (img.pixels) {
    // The new buffer first: a failure leaves the image as it was.
    auto converted = AllocatePixels(*bytes, false, memoryLimit_);
    for (std::size_t row = 0; row < static_cast<std::size_t>(img.height); ++row)
      convert(img.pixels.get() + row * img.stride, converted.get() + row * stride, stride);
    // The old buffer is freed here, so the stride and format below must change with it, or Pixel
    // and ScanLine would look in the wrong place.
    img.pixels = std::move(converted);
  }
  img.stride = stride;
  img.format = format;
  img.source.compression = bmp::kBiRgb;
}

// ---- Streams ------------------------------------------------------------------------

void TBitmap::LoadFromStream(PositionedSource& source, std::uint64_t memoryLimit) {
  try {
    image_ = bmp::ReadBmp(source, memoryLimit);  // replaces the image only when the whole read worked
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(msg::kOutOfMemory);
  }
  // Reached only after a successful read, so a failed load keeps both the earlier image and its
  // limit.
  memoryLimit_ = memoryLimit;
}

// Only a failed allocation is translated; other exceptions from the writer or the sink reach the
// caller as they are.
void TBitmap::SaveToStream(PositionedSink& sink) const {
  try {
    bmp::WriteBmp(image_, sink);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(msg::kOutOfMemory);
  }
}

}  // namespace tramelka
