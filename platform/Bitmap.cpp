/*
 * Keeps an image in memory in its own stored pixel format and reads, edits, converts, loads and
 * saves it. Pixel access goes from a displayed row through StoredRow and the stride to a stored
 * row, where small helpers decode or encode one pixel by depth. All state sits behind impl_, which
 * is null after a move, so methods test it first and treat null as an empty image. New pixel
 * buffers made here are first sized by PixelMemory, which catches overflow, and then held to a
 * process-wide limit. Palette changes must drop the nearest-colour cache, since it stores palette
 * indexes.
 */
#include "platform/Bitmap.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/BitmapImpl.h"
#include "platform/BmpReader.h"
#include "platform/BmpWriter.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/PixelMemory.h"

namespace tramelka {

namespace {

// What GetPixel answers for a point outside the image.
constexpr TColor kClrInvalid = 0xFFFFFFFFu;

// 0 stands for the default, worked out when first asked for.
std::atomic<std::uint64_t> gPixelMemoryLimit{0};

// The default limit: 4 GiB, or half the physical memory where that is less, so that one
// image cannot push the machine into swap.
std::uint64_t DefaultPixelMemoryLimit() {
  // With 6 GiB of memory the limit is 3 GiB, with 16 GiB it stays at 4 GiB. A physical size of 0
  // must not be halved: a limit of 0 means "not worked out yet" to PixelMemoryLimit, and
  // CheckPixelMemory would refuse every image that has pixels.
  constexpr std::uint64_t kCeiling = std::uint64_t{4} << 30;
  const std::uint64_t physical = PhysicalMemory();
  if (physical == 0) return kCeiling;
  return std::min(kCeiling, physical / 2);
}

// Format and Palette return references, so a bitmap without an Impl needs an object that outlives
// the call.
const TBitmap::Impl& EmptyImpl() {
  static const TBitmap::Impl empty;
  return empty;
}

[[noreturn]] void InvalidGraphic() { throw EInvalidGraphic(msg::kInvalidGraphic); }

// Little-endian whatever the machine: it starts at the highest byte and shifts down, so the bytes
// 34 12 (hex) give 0x1234. `bytes` may be at most 4.
std::uint32_t LoadLe(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void StoreLe(std::uint8_t* p, int bytes, std::uint32_t v) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Scales a channel of any width to 0..255, rounding to nearest. For 5 bits max is 31, so 16 gives
// (16 * 255 + 15) / 31 = 132 and 31 gives 255. The product is taken in 64 bits because a wide
// channel times 255 would overflow 32. A channel of width 0 has max 0 and must leave before the
// division.
std::uint8_t Widen(std::uint32_t value, const ChannelMask& c) {
  if (c.width == 0) return 0;
  const std::uint64_t v = (value & c.mask) >> c.shift;
  const std::uint64_t max = (std::uint64_t{1} << c.width) - 1;
  return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

// The inverse of Widen, rounded too, with the result shifted to the channel's place. For 5 bits
// 132 gives (132 * 31 + 127) / 255 = 16, the value Widen made it from.
std::uint32_t Narrow(std::uint8_t v, const ChannelMask& c) {
  if (c.width == 0) return 0;
  const std::uint64_t max = (std::uint64_t{1} << c.width) - 1;
  return static_cast<std::uint32_t>(((v * max + 127) / 255) << c.shift);
}

// The leftmost pixel sits in the highest bits of a byte. At 4 bits, x = 3 starts at bit 12: byte
// 1, shift 8 - 4 - 4 = 0, so the low half. x is not checked against the row; the callers keep it
// inside.
int IndexAt(const std::uint8_t* line, std::int32_t x, int bpp) {
  if (bpp == 8) return line[x];
  const auto bit = static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp);
  const int shift = 8 - bpp - static_cast<int>(bit % 8);
  return (line[bit / 8] >> shift) & ((1 << bpp) - 1);
}

// Changes one pixel and keeps its neighbours in the same byte. At 4 bits, x = 2 has shift 4 and
// mask 0xF0, so index 5 written into 0xA3 gives 0x53.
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

// The colour of pixel x of a stored row.
TColor ColourAt(const TBitmap::Impl& img, const std::uint8_t* line, std::int32_t x) {
  const PixelFormat& f = img.format;
  switch (f.bitsPerPixel) {
    case 24: {
      const std::uint8_t* p = line + 3 * static_cast<std::size_t>(x);
      return RGB(p[2], p[1], p[0]);
    }
    case 16:
    case 32: {
      const int bytes = f.bitsPerPixel / 8;
      const std::uint32_t v = LoadLe(line + static_cast<std::size_t>(x) * static_cast<std::size_t>(bytes), bytes);
      return RGB(Widen(v, f.red), Widen(v, f.green), Widen(v, f.blue));
    }
    default: {
      // An index past the colour table reads as black.
      const auto index = static_cast<std::size_t>(IndexAt(line, x, f.bitsPerPixel));
      if (index >= img.palette.size()) return RGB(0, 0, 0);
      const RGBQuad& q = img.palette[index];
      return RGB(q.red, q.green, q.blue);
    }
  }
}

// The palette entry closest to c (squared distance over the three channels; the first of
// equals wins).
int NearestEntry(const TBitmap::Impl& img, TColor c) {
  // The cache is made at the first lookup, and is written although the image is const here: two
  // threads must not store colours in one indexed image at once.
  if (!img.nearest) img.nearest = std::make_unique<std::array<std::uint64_t, 4096>>();
  auto& cache = *img.nearest;
  const std::uint32_t key = c & 0xFFFFFFu;
  // The 32-bit product wraps, and its top 12 bits give a slot from 0 to 4095, the size of the
  // table.
  const std::size_t slot = (key * 2654435761u) >> 20;
  // A slot holds the colour plus 1 in its upper half and the palette index in its lower. The plus
  // 1 keeps a slot still zero from passing for black, whose key is 0.
  if ((cache[slot] >> 32) == std::uint64_t{key} + 1) return static_cast<int>(cache[slot] & 0xFFFF);

  const int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
  int best = 0;
  // The largest distance possible is 3 * 255 * 255 = 195075, well within an int. With an empty
  // palette the loop finds nothing and the answer is index 0.
  int bestDistance = INT32_MAX;
  for (std::size_t i = 0; i < img.palette.size(); ++i) {
    const RGBQuad& q = img.palette[i];
    const int dr = q.red - r, dg = q.green - g, db = q.blue - b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(i);
    }
  }
  // Two colours that share a slot overwrite each other, which costs a new search but never gives a
  // wrong index, as the whole key is compared.
  cache[slot] = ((std::uint64_t{key} + 1) << 32) | static_cast<std::uint64_t>(best);
  return best;
}

void StoreColour(TBitmap::Impl& img, std::uint8_t* line, std::int32_t x, TColor c) {
  const PixelFormat& f = img.format;
  switch (f.bitsPerPixel) {
    case 24: {
      std::uint8_t* p = line + 3 * static_cast<std::size_t>(x);
      p[0] = GetBValue(c);
      p[1] = GetGValue(c);
      p[2] = GetRValue(c);
      return;
    }
    case 16:
    case 32: {
      // Alpha and unused bits stay as they were.
      const int bytes = f.bitsPerPixel / 8;
      std::uint8_t* p = line + static_cast<std::size_t>(x) * static_cast<std::size_t>(bytes);
      // With 5-5-5 masks the colour covers 0x7FFF, so bit 15 of the old value is carried over into
      // the new one.
      const std::uint32_t keep = ~(f.red.mask | f.green.mask | f.blue.mask);
      const std::uint32_t v = (LoadLe(p, bytes) & keep) | Narrow(GetRValue(c), f.red) |
                              Narrow(GetGValue(c), f.green) | Narrow(GetBValue(c), f.blue);
      StoreLe(p, bytes, v);
      return;
    }
    default:
      // An indexed image takes the closest colour it has; the palette is not extended, so reading
      // the pixel back may give another colour.
      SetIndexAt(line, x, f.bitsPerPixel, NearestEntry(img, c));
  }
}

// Stored rows of any format as blue, green, red bytes; an indexed row through a table of
// the palette's colours, made once.
class RowTo24Bit {
 public:
  // Keeps a reference to the image, which must outlive the converter and keep its format and width
  // while rows are converted. The palette is copied here, so a later change to it would not be
  // seen.
  explicit RowTo24Bit(const TBitmap::Impl& img) : img_(img) {
    if (!img.format.Indexed()) return;
    // All 256 entries are filled even for a short palette, so that any byte of an 8-bit row can
    // index the table unchecked.
    for (std::size_t i = 0; i < colours_.size(); ++i) {
      // An index past the colour table reads as black.
      const RGBQuad q = i < img.palette.size() ? img.palette[i] : RGBQuad{};
      colours_[i] = {q.blue, q.green, q.red};
    }
  }

  // Fills `to` with the row's colours and zero padding up to `stride`.
  void Row(const std::uint8_t* from, std::uint8_t* to, std::size_t stride) const {
    const std::int32_t width = img_.width;
    const int bpp = img_.format.bitsPerPixel;
    std::uint8_t* p = to;
    if (bpp == 8) {
      for (std::int32_t x = 0; x < width; ++x, p += 3) std::memcpy(p, colours_[from[x]].data(), 3);
    } else if (img_.format.Indexed()) {
      for (std::int32_t x = 0; x < width; ++x, p += 3)
        std::memcpy(p, colours_[static_cast<std::size_t>(IndexAt(from, x, bpp))].data(), 3);
    } else {
      for (std::int32_t x = 0; x < width; ++x, p += 3) {
        const TColor c = ColourAt(img_, from, x);
        p[0] = GetBValue(c);
        p[1] = GetGValue(c);
        p[2] = GetRValue(c);
      }
    }
    // Three pixels take 9 bytes of a 12-byte stride, so 3 bytes are cleared here. ConvertTo24Bit
    // relies on this: its buffer is not zeroed beforehand. `stride` must be at least three times
    // the width.
    std::memset(p, 0, static_cast<std::size_t>(to + stride - p));
  }

 private:
  const TBitmap::Impl& img_;
  std::array<std::array<std::uint8_t, 3>, 256> colours_{};
};

bool ValidDepth(int bpp) {
  return bpp == 1 || bpp == 2 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
}

}  // namespace

// ---- Pixel memory -------------------------------------------------------------------

std::optional<std::uint64_t> PixelMemory(std::uint64_t width, std::uint64_t height, int bitsPerPixel) {
  // The bound on the width keeps the bit count of a row far from 64-bit overflow: 2^32 pixels of
  // 32 bits are 2^37 bits. The product with the height can still overflow, and then there is no
  // answer.
  if (width > (std::uint64_t{1} << 32)) return std::nullopt;
  const std::uint64_t stride = RowStride(width, bitsPerPixel);
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(stride, height, &bytes)) return std::nullopt;
  return bytes;
}

void CheckPixelMemory(std::uint64_t bytes) {
  // The SIZE_MAX test matters where size_t is narrower than 64 bits: the cast in AllocatePixels
  // would otherwise cut the size down and give too small a buffer.
  if (bytes > TBitmap::PixelMemoryLimit() || bytes > SIZE_MAX) throw EOutOfMemory(msg::kOutOfMemory);
}

PixelBuffer AllocatePixels(std::uint64_t bytes, bool zeroed) {
  CheckPixelMemory(bytes);
  // At least one byte is asked for, so that a null pointer means failure and not an empty request.
  const std::size_t n = std::max<std::size_t>(static_cast<std::size_t>(bytes), 1);
  void* p = AllocatePixelMemory(n, zeroed);
  if (p == nullptr) throw EOutOfMemory(msg::kOutOfMemory);
  return PixelBuffer(static_cast<std::uint8_t*>(p));
}

std::uint64_t TBitmap::PixelMemoryLimit() {
  // Relaxed order is enough, as the number guards no other data. Two threads that ask first at the
  // same time both work out the default.
  std::uint64_t limit = gPixelMemoryLimit.load(std::memory_order_relaxed);
  if (limit == 0) {
    limit = DefaultPixelMemoryLimit();
    gPixelMemoryLimit.store(limit, std::memory_order_relaxed);
  }
  return limit;
}

void TBitmap::SetPixelMemoryLimit(std::uint64_t bytes) {
  gPixelMemoryLimit.store(bytes, std::memory_order_relaxed);  // 0 restores the default
}

// ---- Life cycle ---------------------------------------------------------------------

TBitmap::TBitmap() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is a complete type, which unique_ptr needs to delete it.
TBitmap::~TBitmap() = default;
TBitmap::TBitmap(TBitmap&& other) noexcept : impl_(std::move(other.impl_)) {}
TBitmap& TBitmap::operator=(TBitmap&& other) noexcept {
  impl_ = std::move(other.impl_);  // canvas_ stays bound to this object
  return *this;
}

TBitmap TBitmap::Create(std::int32_t width, std::int32_t height, const PixelFormat& format) {
  if (width < 0 || height < 0 || !ValidDepth(format.bitsPerPixel)) InvalidGraphic();
  // Of the caller's format only the depth and the masks are used; shifts and widths are worked out
  // anew, so that they cannot disagree with the masks. For 1 to 8 and 24 bits the masks are
  // ignored.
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
  CheckPixelMemory(*bytes);

  TBitmap bitmap;
  Impl& img = *bitmap.impl_;
  img.width = width;
  img.height = height;
  img.format = f;
  // The qualified name is needed: inside the class, RowStride alone finds the member without
  // arguments.
  img.stride = static_cast<std::size_t>(::tramelka::RowStride(static_cast<std::uint64_t>(width), f.bitsPerPixel));
  // An image without area keeps a null buffer, which Pixel, SetPixel and ScanLine each test for.
  // Other images start with all bytes zero. No palette is set here, so an indexed image needs
  // SetPalette from its caller.
  if (*bytes != 0) img.pixels = AllocatePixels(*bytes, true);
  // A plain BMP header has no place for masks, so a 16- or 32-bit format with masks of its own
  // must be saved as bitfields.
  img.source.compression = bmp::HasPlainMasks(f) ? bmp::kBiRgb : bmp::kBiBitfields;
  return bitmap;
}

// ---- Plain accessors ----------------------------------------------------------------

std::int32_t TBitmap::Width() const { return impl_ ? impl_->width : 0; }
std::int32_t TBitmap::Height() const { return impl_ ? impl_->height : 0; }
// Both sides must be 0: an image of 0 by 5 is not Empty, though it has no pixels.
bool TBitmap::Empty() const { return Width() == 0 && Height() == 0; }
const PixelFormat& TBitmap::Format() const { return (impl_ ? *impl_ : EmptyImpl()).format; }
const std::vector<RGBQuad>& TBitmap::Palette() const { return (impl_ ? *impl_ : EmptyImpl()).palette; }

std::size_t TBitmap::PaletteCapacity() const {
  const PixelFormat& f = Format();
  // 16 entries for 4 bits. The 0 for other formats makes SetPalette refuse any palette there but
  // an empty one.
  return f.Indexed() ? std::size_t{1} << f.bitsPerPixel : 0;
}

void TBitmap::SetPalette(std::vector<RGBQuad> palette) {
  if (palette.size() > PaletteCapacity()) InvalidGraphic();
  if (!impl_) impl_ = std::make_unique<Impl>();
  impl_->palette = std::move(palette);
  // The cached indexes belong to the old palette and would pick wrong entries in the new one.
  impl_->nearest.reset();
  impl_->modified = true;
}

std::uint8_t* TBitmap::ScanLine(std::int32_t y) {
  // Writing through this pointer does not set the modified flag; the caller does that with
  // MarkModified.
  return const_cast<std::uint8_t*>(std::as_const(*this).ScanLine(y));
}

// y counts rows as displayed. Unlike Pixel, a row outside the image raises an exception. The
// pointer holds until the pixels are replaced, by a conversion or a load for instance.
const std::uint8_t* TBitmap::ScanLine(std::int32_t y) const {
  if (!impl_ || !impl_->pixels || y < 0 || y >= impl_->height) InvalidGraphic();
  return impl_->pixels.get() + impl_->StoredRow(y) * impl_->stride;
}

std::size_t TBitmap::RowStride() const { return impl_ ? impl_->stride : 0; }

bool TBitmap::Modified() const { return impl_ && impl_->modified; }
void TBitmap::MarkModified() {
  if (!impl_) impl_ = std::make_unique<Impl>();
  impl_->modified = true;
}

// ---- Pixels -------------------------------------------------------------------------

TColor TCanvas::Pixel(std::int32_t x, std::int32_t y) const { return owner_.Pixel(x, y); }
void TCanvas::SetPixel(std::int32_t x, std::int32_t y, TColor color) { owner_.SetPixel(x, y, color); }

TColor TBitmap::Pixel(std::int32_t x, std::int32_t y) const {
  if (!impl_ || !impl_->pixels || x < 0 || y < 0 || x >= impl_->width || y >= impl_->height)
    return kClrInvalid;
  return ColourAt(*impl_, impl_->pixels.get() + impl_->StoredRow(y) * impl_->stride, x);
}

void TBitmap::SetPixel(std::int32_t x, std::int32_t y, TColor color) {
  if (!impl_ || !impl_->pixels || x < 0 || y < 0 || x >= impl_->width || y >= impl_->height) return;
  StoreColour(*impl_, impl_->pixels.get() + impl_->StoredRow(y) * impl_->stride, x, ColorToRGB(color));
  impl_->modified = true;
}

void TBitmap::ConvertTo24Bit() {
  // An image that is 24-bit already is left alone, its modified flag included.
  if (!impl_ || impl_->format.bitsPerPixel == 24) return;
  Impl& img = *impl_;
  const PixelFormat f24 = bmp::PlainFormat(24);
  const std::size_t stride = static_cast<std::size_t>(::tramelka::RowStride(static_cast<std::uint64_t>(img.width), 24));
  const auto bytes = PixelMemory(static_cast<std::uint64_t>(img.width), static_cast<std::uint64_t>(img.height), 24);
  if (!bytes) throw EOutOfMemory(msg::kOutOfMemory);
  if (img.pixels) {
    // The new buffer first: a failure leaves the image as it was.
    auto converted = AllocatePixels(*bytes, false);
    const RowTo24Bit convert(img);
    // Rows keep their stored order, so the image's orientation needs no change.
    for (std::size_t row = 0; row < static_cast<std::size_t>(img.height); ++row)
      convert.Row(img.pixels.get() + row * img.stride, converted.get() + row * stride, stride);
    img.pixels = std::move(converted);
  }
  // The description changes only after the rows are done, because the converter and the loop read
  // the old format and stride. An image without pixels changes its description alone.
  img.stride = stride;
  img.format = f24;
  img.palette.clear();
  img.nearest.reset();
  img.source.compression = bmp::kBiRgb;
  img.modified = true;
}

// ---- Files --------------------------------------------------------------------------

void TBitmap::LoadFromFile(const std::string& path) { LoadFromFile(path, FileSystem::Default()); }

void TBitmap::LoadFromFile(const std::string& path, FileSystem& fs) {
  FileIdentity id;
  const int fd = OpenRegularFile(fs, path, id);
  if (fd < 0) throw EFOpenError(FormatPath(msg::kFOpenError, path));
  FileHandle file(fs, fd);
  FdSource source(fs, fd, id.size);
  LoadFromStream(source);
}

void TBitmap::LoadFromStream(ByteSource& source) {
  try {
    impl_ = bmp::ReadBmp(source);  // replaces the image only when the whole read worked
  } catch (const std::bad_alloc&) {
    // Failed standard allocations are turned into the same exception that AllocatePixels raises,
    // so callers handle one kind.
    throw EOutOfMemory(msg::kOutOfMemory);
  }
}

void TBitmap::SaveToFile(const std::string& path) const { SaveToFile(path, FileSystem::Default()); }

void TBitmap::SaveToFile(const std::string& path, FileSystem& fs) const {
  const int fd = fs.CreateTruncate(path);
  if (fd < 0) throw EFCreateError(FormatPath(msg::kFCreateError, path));
  FileHandle file(fs, fd);
  FdSink sink(fs, fd);
  SaveToStream(sink);
  // Closed by hand because some file systems report a failed write only at the close.
  if (file.Close() != 0) throw EWriteError(msg::kWriteError);
}

void TBitmap::SaveToStream(ByteSink& sink) const {
  if (!impl_) return;
  try {
    bmp::WriteBmp(*impl_, sink);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(msg::kOutOfMemory);
  }
}

std::uint64_t TBitmap::SavedFileSize(bool as24Bit) const {
  if (!impl_) return 0;
  return bmp::SavedFileSize(*impl_, as24Bit);
}

// Converts row by row into the writer's buffer, so the image itself stays as it is and no second
// pixel buffer is made here. `edit` changes what is written, not the bitmap.
void TBitmap::SaveToStreamAs24Bit(ByteSink& sink, const RowEdit& edit) const {
  if (!impl_) return;
  const Impl& img = *impl_;
  const RowTo24Bit convert(img);
  const auto stride = static_cast<std::size_t>(::tramelka::RowStride(static_cast<std::uint64_t>(img.width), 24));
  try {
    bmp::WriteBmpAs24Bit(img, sink, [&](std::size_t row, std::uint8_t* to) {
      convert.Row(img.pixels.get() + row * img.stride, to, stride);
      if (edit) {
        // Stored row to row as displayed: the same mapping in both directions.
        const auto y = static_cast<std::int32_t>(img.StoredRow(static_cast<std::int32_t>(row)));
        // The edit comes after the conversion, so it sees blue, green, red bytes whatever the
        // stored format. In a bottom-up image of 10 rows, stored row 0 is handed over as y = 9.
        edit(y, to);
      }
    });
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(msg::kOutOfMemory);
  }
}

}  // namespace tramelka
