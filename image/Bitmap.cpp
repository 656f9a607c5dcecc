/*
 * Keeps one picture in memory as an Image and gives access to its pixels by displayed position,
 * converts its rows to another format, and loads and saves it through the BMP codec. Create or
 * LoadFromStream sets image_ and memoryLimit_, and a later conversion allocates its new buffer
 * under that same limit. Rows stay in the file's stored order, so access by displayed row goes
 * through StoredRow, while conversion walks the buffer as stored.
 */
#include "image/Bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "image/bmp/BmpReader.h"
#include "image/bmp/BmpWriter.h"
#include "core/Exceptions.h"

namespace tramelka {

namespace {

// What GetPixel answers for a point outside the image.
constexpr TColor kClrInvalid = 0xFFFFFFFFu;

[[noreturn]] void InvalidGraphic() { throw EInvalidGraphic(msg::kInvalidGraphic); }

// A 16- or 32-bit pixel value, little-endian.
std::uint32_t LoadPixel(const std::uint8_t* p, int bytes) { return bytes == 2 ? bmp::Get16(p) : bmp::Get32(p); }
void StorePixel(std::uint8_t* p, int bytes, std::uint32_t v) { bytes == 2 ? bmp::Put16(p, v) : bmp::Put32(p, v); }

// Scales a channel to 0..255 with rounding: 16 in a 5-bit channel gives (16 * 255 + 15) / 31 =
// 132. The sums are 64-bit because a wide mask can take v * 255 past 32 bits. An absent channel
// reads as 0, and leaving early keeps max from being a zero divisor.
std::uint8_t Widen(std::uint32_t value, const ChannelMask& c) {
  if (c.width == 0) return 0;
  const std::uint64_t v = (value & c.mask) >> c.shift;
  const std::uint64_t max = (std::uint64_t{1} << c.width) - 1;
  return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

// The inverse of Widen, rounded to the nearest step: 132 goes back to (132 * 31 + 127) / 255 = 16
// in a 5-bit channel, then moves up to the channel's place. An absent channel adds no bits.
std::uint32_t Narrow(std::uint8_t v, const ChannelMask& c) {
  if (c.width == 0) return 0;
  const std::uint64_t max = (std::uint64_t{1} << c.width) - 1;
  return static_cast<std::uint32_t>(((v * max + 127) / 255) << c.shift);
}

bool ValidDepth(int bpp) {
  return bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

}  // namespace

// ---- Pixels of direct-colour rows ---------------------------------------------------

TColor DirectPixel(const PixelFormat& f, const std::uint8_t* line, std::int32_t x) {
  if (f.bitsPerPixel == 24) {
    const std::uint8_t* p = line + 3 * static_cast<std::size_t>(x);
    return ColorOf(p[2], p[1], p[0]);
  }
  // Only 16 and 32 bits may arrive here, as LoadPixel knows two and four bytes; the caller must
  // sort out indexed rows first, as Pixel does.
  const int bytes = f.bitsPerPixel / 8;
  const std::uint32_t v = LoadPixel(line + static_cast<std::size_t>(x) * static_cast<std::size_t>(bytes), bytes);
  return ColorOf(Widen(v, f.red), Widen(v, f.green), Widen(v, f.blue));
}

void SetDirectPixel(const PixelFormat& f, std::uint8_t* line, std::int32_t x, TColor c) {
  if (f.bitsPerPixel == 24) {
    std::uint8_t* p = line + 3 * static_cast<std::size_t>(x);
    p[0] = BlueOf(c);
    p[1] = GreenOf(c);
    p[2] = RedOf(c);
    return;
  }
  const int bytes = f.bitsPerPixel / 8;
  std::uint8_t* p = line + static_cast<std::size_t>(x) * static_cast<std::size_t>(bytes);
  // Alpha and bits outside the three colour masks survive the write; the colour bits are cleared
  // so that the new ones can be ORed in.
  const std::uint32_t keep = ~(f.red.mask | f.green.mask | f.blue.mask);
  const std::uint32_t v = (LoadPixel(p, bytes) & keep) | Narrow(RedOf(c), f.red) |
                          Narrow(GreenOf(c), f.green) | Narrow(BlueOf(c), f.blue);
  StorePixel(p, bytes, v);
}

// ---- Life cycle ---------------------------------------------------------------------

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;
// exchange leaves a fresh Image behind; moving the member alone would leave the old width and
// height beside a null buffer.
TBitmap::TBitmap(TBitmap&& other) noexcept
    : image_(std::exchange(other.image_, Image{})),
      memoryLimit_(other.memoryLimit_) {}
TBitmap& TBitmap::operator=(TBitmap&& other) noexcept {
  image_ = std::exchange(other.image_, Image{});  // what is left behind is an empty image
  memoryLimit_ = other.memoryLimit_;
  return *this;
}

TBitmap TBitmap::Create(std::int32_t width, std::int32_t height, const PixelFormat& format,
                        std::uint64_t memoryLimit) {
  // A zero width or height passes; a negative one must stop here, before the casts below turn it
  // into a huge unsigned size.
  if (width < 0 || height < 0 || !ValidDepth(format.bitsPerPixel)) InvalidGraphic();
  PixelFormat f = bmp::PlainFormat(format.bitsPerPixel);
  // Only the masks are taken from the caller, and only for these two depths; the other depths use
  // the plain format whatever masks were given.
  if (format.bitsPerPixel == 16 || format.bitsPerPixel == 32) {
    const auto masked = bmp::MaskedFormat(format.bitsPerPixel, format.red.mask, format.green.mask,
                                          format.blue.mask, format.alpha.mask);
    if (!masked) InvalidGraphic();
    f = *masked;
  }
  const auto bytes = PixelMemory(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                                 f.bitsPerPixel);
  if (!bytes) throw EOutOfMemory(msg::kOutOfMemory);
  CheckPixelMemory(*bytes, memoryLimit);

  TBitmap bitmap;
  bitmap.memoryLimit_ = memoryLimit;
  Image& img = bitmap.image_;
  img.width = width;
  img.height = height;
  img.format = f;
  img.stride = static_cast<std::size_t>(RowStride(static_cast<std::uint64_t>(width), f.bitsPerPixel));
  // An image without bytes keeps a null buffer, so ScanLine raises and Pixel answers kClrInvalid.
  // Any other image starts with every pixel value 0.
  if (*bytes != 0) img.pixels = AllocatePixels(*bytes, true, memoryLimit);
  img.source.compression = bmp::HasPlainMasks(f) ? bmp::kBiRgb : bmp::kBiBitfields;
  return bitmap;
}

// ---- Plain accessors ----------------------------------------------------------------

std::size_t TBitmap::PaletteCapacity() const {
  const PixelFormat& f = Format();
  return f.Indexed() ? std::size_t{1} << f.bitsPerPixel : 0;
}

void TBitmap::SetPalette(std::vector<RGBQuad> palette) {
  if (palette.size() > PaletteCapacity()) InvalidGraphic();
  image_.palette = std::move(palette);
}

std::uint8_t* TBitmap::ScanLine(std::int32_t y) {
  return const_cast<std::uint8_t*>(std::as_const(*this).ScanLine(y));
}

// In a bottom-up image of 10 rows, displayed row 0 is stored row 9. The pointer goes into the
// pixel buffer, so a conversion or load that replaces the buffer leaves it dangling.
const std::uint8_t* TBitmap::ScanLine(std::int32_t y) const {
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

RowTo24Bit::RowTo24Bit(const TBitmap& bitmap) : RowTo24Bit(bitmap.Format(), bitmap.Palette(), bitmap.Width()) {}

RowTo24Bit::RowTo24Bit(const PixelFormat& format, const std::vector<RGBQuad>& palette, std::int32_t width)
    : format_(format), width_(width) {
  if (!format_.Indexed()) return;
  for (std::size_t i = 0; i < colours_.size(); ++i) {
    // An index past the colour table reads as black.
    const RGBQuad q = i < palette.size() ? palette[i] : RGBQuad{};
    colours_[i] = {q.blue, q.green, q.red, 0};
  }
}

void RowTo24Bit::Row(const std::uint8_t* from, std::uint8_t* to, std::size_t stride) const {
  const int bpp = format_.bitsPerPixel;
  std::uint8_t* p = to;
  if (bpp == 8) {
    // Four bytes a pixel, the fourth overwritten by the next pixel: one store instead of
    // three. The last pixel takes three, as the row may end there.
    if (width_ > 0) {
      for (std::int32_t x = 0; x < width_ - 1; ++x, p += 3) std::memcpy(p, colours_[from[x]].data(), 4);
      std::memcpy(p, colours_[from[width_ - 1]].data(), 3);
      p += 3;
    }
  } else if (format_.Indexed()) {
    for (std::int32_t x = 0; x < width_; ++x, p += 3)
      std::memcpy(p, colours_[IndexAt(from, static_cast<std::size_t>(x), bpp)].data(), 3);
  } else {
    for (std::int32_t x = 0; x < width_; ++x, p += 3) {
      const TColor c = DirectPixel(format_, from, x);
      p[0] = BlueOf(c);
      p[1] = GreenOf(c);
      p[2] = RedOf(c);
    }
  }
  // A row of 3 pixels takes 9 of its 12 bytes; the last 3 are zeroed here because ConvertRows
  // hands over an uncleared buffer. stride must be at least 3 * width.
  std::memset(p, 0, static_cast<std::size_t>(to + stride - p));
}

void TBitmap::ConvertTo24Bit() {
  if (image_.format.bitsPerPixel == 24) return;
  const RowTo24Bit convert(*this);
  ConvertRows(bmp::PlainFormat(24),
              [&](const std::uint8_t* from, std::uint8_t* to, std::size_t stride) { convert.Row(from, to, stride); });
  // Only after ConvertRows has succeeded: if it throws, the image still has its indexed rows and
  // needs its table.
  image_.palette.clear();
}

// Rows go over in stored order, so topDown keeps its meaning. convert must fill all stride bytes
// of each row. Without pixels, just the format, stride and compression change.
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
    // Frees the old buffer; until here both exist, and the limit is checked against the new one
    // alone.
    img.pixels = std::move(converted);
  }
  // Set after the loop, which still steps through the old rows by the old stride.
  img.stride = stride;
  img.format = format;
  img.source.compression = bmp::kBiRgb;
}

// ---- Streams ------------------------------------------------------------------------

void TBitmap::LoadFromStream(ByteSource& source, std::uint64_t memoryLimit) {
  try {
    image_ = bmp::ReadBmp(source, memoryLimit);  // replaces the image only when the whole read worked
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(msg::kOutOfMemory);
  }
  // Reached only after a successful read, so a failed load keeps the old limit along with the old
  // image.
  memoryLimit_ = memoryLimit;
}

void TBitmap::SaveToStream(PositionedSink& sink) const {
  try {
    bmp::WriteBmp(image_, sink);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(msg::kOutOfMemory);
  }
}

}  // namespace tramelka
