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

std::uint32_t LoadLe(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void StoreLe(std::uint8_t* p, int bytes, std::uint32_t v) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint8_t Widen(std::uint32_t value, const ChannelMask& c) {
  if (c.width == 0) return 0;
  const std::uint64_t v = (value & c.mask) >> c.shift;
  const std::uint64_t max = (std::uint64_t{1} << c.width) - 1;
  return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

std::uint32_t Narrow(std::uint8_t v, const ChannelMask& c) {
  if (c.width == 0) return 0;
  const std::uint64_t max = (std::uint64_t{1} << c.width) - 1;
  return static_cast<std::uint32_t>(((v * max + 127) / 255) << c.shift);
}

int IndexAt(const std::uint8_t* line, std::int32_t x, int bpp) {
  if (bpp == 8) return line[x];
  const auto bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp);
  const int shift = 8 - bpp - static_cast<int>(bit % 8);
  return (line[bit / 8] >> shift) & ((1 << bpp) - 1);
}

void SetIndexAt(std::uint8_t* line, std::int32_t x, int bpp, int index) {
  if (bpp == 8) {
    line[x] = static_cast<std::uint8_t>(index);
    return;
  }
  const auto bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp);
  const int shift = 8 - bpp - static_cast<int>(bit % 8);
  const int mask = ((1 << bpp) - 1) << shift;
  std::uint8_t& b = line[bit / 8];
  b = static_cast<std::uint8_t>((b & ~mask) | ((index << shift) & mask));
}

bool ValidDepth(int bpp) {
  return bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

}  // namespace

// ---- Pixels of direct-colour rows ---------------------------------------------------

TColor DirectPixel(const PixelFormat& f, const std::uint8_t* line, std::int32_t x) {
  if (f.bitsPerPixel == 24) {
    const std::uint8_t* p = line + 3 * static_cast<std::size_t>(x);
    return RGB(p[2], p[1], p[0]);
  }
  const int bytes = f.bitsPerPixel / 8;
  const std::uint32_t v = LoadLe(line + static_cast<std::size_t>(x) * static_cast<std::size_t>(bytes), bytes);
  return RGB(Widen(v, f.red), Widen(v, f.green), Widen(v, f.blue));
}

void SetDirectPixel(const PixelFormat& f, std::uint8_t* line, std::int32_t x, TColor c) {
  if (f.bitsPerPixel == 24) {
    std::uint8_t* p = line + 3 * static_cast<std::size_t>(x);
    p[0] = GetBValue(c);
    p[1] = GetGValue(c);
    p[2] = GetRValue(c);
    return;
  }
  const int bytes = f.bitsPerPixel / 8;
  std::uint8_t* p = line + static_cast<std::size_t>(x) * static_cast<std::size_t>(bytes);
  const std::uint32_t keep = ~(f.red.mask | f.green.mask | f.blue.mask);
  const std::uint32_t v = (LoadLe(p, bytes) & keep) | Narrow(GetRValue(c), f.red) |
                          Narrow(GetGValue(c), f.green) | Narrow(GetBValue(c), f.blue);
  StoreLe(p, bytes, v);
}

// ---- Life cycle ---------------------------------------------------------------------

TBitmap::TBitmap() = default;
TBitmap::~TBitmap() = default;
TBitmap::TBitmap(TBitmap&& other) noexcept
    : image_(std::exchange(other.image_, Image{})),
      memoryLimit_(other.memoryLimit_),
      nearest_(std::move(other.nearest_)) {}
TBitmap& TBitmap::operator=(TBitmap&& other) noexcept {
  image_ = std::exchange(other.image_, Image{});  // what is left behind is an empty image
  memoryLimit_ = other.memoryLimit_;
  nearest_ = std::move(other.nearest_);
  return *this;
}

TBitmap TBitmap::Create(std::int32_t width, std::int32_t height, const PixelFormat& format,
                        std::uint64_t memoryLimit) {
  if (width < 0 || height < 0 || !ValidDepth(format.bitsPerPixel)) InvalidGraphic();
  PixelFormat f = bmp::PlainFormat(format.bitsPerPixel);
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
  img.stride = static_cast<std::size_t>(::tramelka::RowStride(static_cast<std::uint64_t>(width), f.bitsPerPixel));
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
  nearest_.reset();
}

std::uint8_t* TBitmap::ScanLine(std::int32_t y) {
  return const_cast<std::uint8_t*>(std::as_const(*this).ScanLine(y));
}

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
  const auto index = static_cast<std::size_t>(IndexAt(line, x, f.bitsPerPixel));
  if (index >= image_.palette.size()) return RGB(0, 0, 0);
  const RGBQuad& q = image_.palette[index];
  return RGB(q.red, q.green, q.blue);
}

void TBitmap::SetPixel(std::int32_t x, std::int32_t y, TColor color) {
  if (!image_.pixels || x < 0 || y < 0 || x >= image_.width || y >= image_.height) return;
  std::uint8_t* line = image_.pixels.get() + image_.StoredRow(y) * image_.stride;
  const PixelFormat& f = image_.format;
  if (f.Indexed()) {
    SetIndexAt(line, x, f.bitsPerPixel, NearestEntry(color));
  } else {
    SetDirectPixel(f, line, x, color);
  }
}

// The palette entry closest to c (squared distance over the three channels; the first of
// equals wins).
int TBitmap::NearestEntry(TColor c) const {
  if (!nearest_) nearest_ = std::make_unique<std::array<std::uint64_t, 4096>>();
  auto& cache = *nearest_;
  const std::uint32_t key = c & 0xFFFFFFu;
  const std::size_t slot = (key * 2654435761u) >> 20;
  if ((cache[slot] >> 32) == std::uint64_t{key} + 1) return static_cast<int>(cache[slot] & 0xFFFF);

  const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  int best = 0;
  int bestDistance = INT32_MAX;
  for (std::size_t i = 0; i < image_.palette.size(); ++i) {
    const RGBQuad& q = image_.palette[i];
    const int dr = q.red - r, dg = q.green - g, db = q.blue - b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(i);
    }
  }
  cache[slot] = ((std::uint64_t{key} + 1) << 32) | static_cast<std::uint64_t>(best);
  return best;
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
      std::memcpy(p, colours_[static_cast<std::size_t>(IndexAt(from, x, bpp))].data(), 3);
  } else {
    for (std::int32_t x = 0; x < width_; ++x, p += 3) {
      const TColor c = DirectPixel(format_, from, x);
      p[0] = GetBValue(c);
      p[1] = GetGValue(c);
      p[2] = GetRValue(c);
    }
  }
  std::memset(p, 0, static_cast<std::size_t>(to + stride - p));
}

void TBitmap::ConvertTo24Bit() {
  if (image_.format.bitsPerPixel == 24) return;
  Image& img = image_;
  const std::size_t stride = static_cast<std::size_t>(::tramelka::RowStride(static_cast<std::uint64_t>(img.width), 24));
  const auto bytes = PixelMemory(static_cast<std::uint64_t>(img.width), static_cast<std::uint64_t>(img.height), 24);
  if (!bytes) throw EOutOfMemory(msg::kOutOfMemory);
  if (img.pixels) {
    // The new buffer first: a failure leaves the image as it was.
    auto converted = AllocatePixels(*bytes, false, memoryLimit_);
    const RowTo24Bit convert(*this);
    for (std::size_t row = 0; row < static_cast<std::size_t>(img.height); ++row)
      convert.Row(img.pixels.get() + row * img.stride, converted.get() + row * stride, stride);
    img.pixels = std::move(converted);
  }
  img.stride = stride;
  img.format = bmp::PlainFormat(24);
  img.palette.clear();
  nearest_.reset();
  img.source.compression = bmp::kBiRgb;
}

void TBitmap::ConvertRows(
    const PixelFormat& format,
    const std::function<void(const std::uint8_t* from, std::uint8_t* to, std::size_t stride)>& convert) {
  Image& img = image_;
  const auto stride = static_cast<std::size_t>(::tramelka::RowStride(static_cast<std::uint64_t>(img.width), format.bitsPerPixel));
  const auto bytes = PixelMemory(static_cast<std::uint64_t>(img.width), static_cast<std::uint64_t>(img.height), format.bitsPerPixel);
  if (!bytes) throw EOutOfMemory(msg::kOutOfMemory);
  if (img.pixels) {
    // The new buffer first: a failure leaves the image as it was.
    auto converted = AllocatePixels(*bytes, false, memoryLimit_);
    for (std::size_t row = 0; row < static_cast<std::size_t>(img.height); ++row)
      convert(img.pixels.get() + row * img.stride, converted.get() + row * stride, stride);
    img.pixels = std::move(converted);
  }
  img.stride = stride;
  img.format = format;
  nearest_.reset();
  img.source.compression = bmp::kBiRgb;
}

// ---- Streams ------------------------------------------------------------------------

void TBitmap::LoadFromStream(ByteSource& source, std::uint64_t memoryLimit) {
  try {
    image_ = bmp::ReadBmp(source, memoryLimit);  // replaces the image only when the whole read worked
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(msg::kOutOfMemory);
  }
  memoryLimit_ = memoryLimit;
  nearest_.reset();
}

void TBitmap::SaveToStream(ByteSink& sink) const {
  try {
    bmp::WriteBmp(image_, sink);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(msg::kOutOfMemory);
  }
}

}  // namespace tramelka
