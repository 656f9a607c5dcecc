#include "image/bmp/BmpReader.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

#include "core/Exceptions.h"

namespace tramelka::bmp {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kFirstChunk = 4 * 1024;
// A profile larger than this is not kept (the saved file then says sRGB).
constexpr std::uint64_t kMaxProfileBytes = 64u << 20;

[[noreturn]] void Invalid() { throw EInvalidGraphic(msg::kInvalidGraphic); }
[[noreturn]] void Truncated() { throw EReadError(msg::kReadError); }

// A source read front to back through a buffer, with the position reached: the headers
// and the colour table, and RLE runs, which are read a byte at a time. The buffer may be
// lent, so that passes over the runs one after another reuse it.
class Input {
 public:
  Input(ByteSource& source, ReadBuffer& buffer, std::uint64_t position = 0)
      : source_(source), pos_(position), buffer_(buffer) {}

  std::uint64_t Position() const { return pos_; }

  // The next byte, or -1 at the end of the data.
  int Byte() {
    if (at_ == end_ && !Refill()) return -1;
    ++pos_;
    return buffer_.Data()[at_++];
  }

  // Up to n bytes; fewer only at the end of the data.
  std::size_t Read(void* dst, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(dst);
    std::size_t done = 0;
    while (done < n && (at_ != end_ || Refill())) {
      const std::size_t k = std::min(n - done, end_ - at_);
      std::memcpy(p + done, buffer_.Data() + at_, k);
      at_ += k;
      pos_ += k;
      done += k;
    }
    return done;
  }

  void ReadExact(void* dst, std::size_t n) {
    if (Read(dst, n) != n) Truncated();
  }

  // Passes over up to n bytes; returns how many there were.
  std::uint64_t Skip(std::uint64_t n) {
    std::uint64_t done = 0;
    while (done < n && (at_ != end_ || Refill())) {
      const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, end_ - at_));
      at_ += k;
      pos_ += k;
      done += k;
    }
    return done;
  }

 private:
  // The next bytes into the buffer; false at the end of the data.
  bool Refill() {
    buffer_.Grow(end_);
    at_ = 0;
    end_ = source_.Read(buffer_.Data(), buffer_.Size());
    return end_ != 0;
  }

  ByteSource& source_;
  std::uint64_t pos_;  // of the next byte to give
  ReadBuffer& buffer_;
  std::size_t at_ = 0, end_ = 0;
};

// Every field of the file and image headers that the reader acts on.
struct Header {
  HeaderLayout layout;
  std::uint32_t offBits = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;  // as stored: negative for top-down
  int planes = 0;
  int bitsPerPixel = 0;
  std::uint32_t compression = kBiRgb;
  std::uint32_t clrUsed = 0;
  std::uint32_t csType = kLcsCalibratedRgb;
  std::uint32_t profileData = 0, profileSize = 0;
};

Header ParseHeader(const HeaderLayout& layout, std::uint32_t offBits,
                   const std::array<std::uint8_t, kV5HeaderSize>& raw) {
  Header h{layout};
  h.offBits = offBits;
  const std::uint8_t* p = raw.data();
  if (layout.core) {
    h.width = Get16(p + off::kCoreWidth);
    h.height = Get16(p + off::kCoreHeight);
    h.planes = Get16(p + off::kCorePlanes);
    h.bitsPerPixel = Get16(p + off::kCoreBitCount);
    return h;
  }
  h.width = static_cast<std::int32_t>(Get32(p + off::kWidth));
  h.height = static_cast<std::int32_t>(Get32(p + off::kHeight));
  h.planes = Get16(p + off::kPlanes);
  h.bitsPerPixel = Get16(p + off::kBitCount);
  h.compression = Get32(p + off::kCompression);
  h.clrUsed = Get32(p + off::kClrUsed);
  if (layout.colourSpace) h.csType = Get32(p + off::kCsType);
  if (layout.profile) {
    h.profileData = Get32(p + off::kProfileData);
    h.profileSize = Get32(p + off::kProfileSize);
  }
  return h;
}

// The masks of a masked encoding: inside the header, or right after a header without room.
PixelFormat ReadMasks(Input& in, const Header& h, Encoding encoding,
                      const std::array<std::uint8_t, kV5HeaderSize>& raw, std::uint64_t& maskBytes) {
  std::uint32_t m[4] = {0, 0, 0, 0};
  const int count = encoding == Encoding::MasksWithAlpha ? 4 : 3;
  if (h.layout.masksInHeader == 0) {
    std::uint8_t bytes[16];
    const auto n = static_cast<std::size_t>(4 * count);
    in.ReadExact(bytes, n);
    maskBytes = n;
    for (int i = 0; i < count; ++i) m[i] = Get32(bytes + 4 * i);
  } else {
    for (int i = 0; i < h.layout.masksInHeader; ++i) m[i] = Get32(raw.data() + off::kRedMask + 4 * i);
  }
  const auto format = MaskedFormat(h.bitsPerPixel, m[0], m[1], m[2], m[3]);
  if (!format) Invalid();
  return *format;
}

// A plain 16- or 32-bit image keeps an alpha mask that a header with room for one gives,
// where it fits beside the fixed colour masks; otherwise the spare bits are just unused.
PixelFormat PlainFormatWithAlpha(const Header& h, const std::array<std::uint8_t, kV5HeaderSize>& raw) {
  PixelFormat f = PlainFormat(h.bitsPerPixel);
  if (f.Indexed() || h.bitsPerPixel == 24 || h.layout.masksInHeader < 4) return f;
  const std::uint32_t alpha = Get32(raw.data() + off::kAlphaMask);
  if (const auto withAlpha =
          MaskedFormat(h.bitsPerPixel, f.red.mask, f.green.mask, f.blue.mask, alpha))
    return *withAlpha;
  return f;
}

// The colour table. Its length is what the header declares, but never more than fits
// before the pixel data; an indexed image keeps at most 1 << bpp entries.
std::vector<RGBQuad> ReadPalette(Input& in, const Header& h, std::uint64_t tableStart) {
  const bool indexed = h.bitsPerPixel <= 8;
  const std::uint64_t capacity = indexed ? std::uint64_t{1} << h.bitsPerPixel : 0;
  const std::uint64_t entrySize = h.layout.core ? 3 : 4;
  const std::uint64_t declared = h.layout.core ? capacity : (h.clrUsed == 0 ? capacity : h.clrUsed);
  const std::uint64_t entries = std::min(declared, (h.offBits - tableStart) / entrySize);
  const std::uint64_t keep = std::min(entries, capacity);

  std::vector<RGBQuad> palette(static_cast<std::size_t>(keep));
  std::uint8_t e[4] = {0, 0, 0, 0};
  for (RGBQuad& q : palette) {
    in.ReadExact(e, static_cast<std::size_t>(entrySize));
    q = RGBQuad{e[0], e[1], e[2], 0};
  }
  const std::uint64_t rest = (entries - keep) * entrySize;
  if (in.Skip(rest) != rest) Truncated();
  return palette;
}

// Up to n bytes; empty when the data ends first or n passes the limit.
std::vector<std::uint8_t> ReadProfile(Input& in, std::uint64_t n) {
  std::vector<std::uint8_t> out;
  if (n == 0 || n > kMaxProfileBytes) return out;
  while (out.size() < n) {
    const std::size_t old = out.size();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, n - old));
    out.resize(old + want);
    if (in.Read(out.data() + old, want) != want) return {};
  }
  return out;
}

bool HasProfile(const Header& h) {
  return h.layout.profile && h.profileSize != 0 &&
         (h.csType == kLcsProfileEmbedded || h.csType == kLcsProfileLinked);
}
std::uint64_t ProfileStart(const Header& h) { return kFileHeaderSize + std::uint64_t{h.profileData}; }

// Moves to `target`, keeping the profile when it lies between here and there.
void SkipTo(Input& in, std::uint64_t target, const Header& h, std::vector<std::uint8_t>& profile) {
  const std::uint64_t at = ProfileStart(h);
  const std::uint64_t end = at + h.profileSize;
  if (HasProfile(h) && profile.empty() && at >= in.Position() && end <= target) {
    const std::uint64_t gap = at - in.Position();
    if (in.Skip(gap) != gap) return;
    profile = ReadProfile(in, h.profileSize);
  }
  if (target > in.Position()) in.Skip(target - in.Position());
}

// Where an RLE decoder stands in the image between two commands.
struct RleCursor {
  std::int64_t x = 0, row = 0;
};

// Sets pixel x of a stored row to `index`.
inline void PutIndex(std::uint8_t* line, std::int64_t x, int index, bool four) {
  if (!four) {
    line[x] = static_cast<std::uint8_t>(index);
    return;
  }
  std::uint8_t& b = line[x / 2];
  b = (x & 1) != 0 ? static_cast<std::uint8_t>((b & 0xF0) | (index & 0x0F))
                   : static_cast<std::uint8_t>((b & 0x0F) | (index << 4));
}

// Sets the n pixels of a stored row from pixel x: the i-th to `first` where i is even and to
// `second` where it is odd (an RLE4 run's two indices; an RLE8 run gives its one twice).
// Whole bytes at a time.
void FillRun(std::uint8_t* line, std::int64_t x, std::int64_t n, int first, int second, bool four) {
  if (!four) {
    std::memset(line + x, first, static_cast<std::size_t>(n));
    return;
  }
  std::int64_t i = 0;
  if ((x & 1) != 0 && n > 0) PutIndex(line, x + i++, first, true);
  // From here pixel x + i starts a byte.
  const int high = (i & 1) != 0 ? second : first;
  const int low = (i & 1) != 0 ? first : second;
  const std::int64_t bytes = (n - i) / 2;
  std::memset(line + (x + i) / 2, (high << 4) | low, static_cast<std::size_t>(bytes));
  i += 2 * bytes;
  if (i < n) PutIndex(line, x + i, high, true);
}

// RLE8 and RLE4: runs, literal runs, end of line, end of image and deltas, from `in` (whose
// Byte() gives the next byte or -1 at the end of the data, and Read() up to n bytes). Every
// step is bounded by the row and the image, whatever the data says: only pixels inside the
// image are set, in the row `rowAt(row)` gives for a stored row, or nowhere where it gives
// null; pixels the data leaves out are left to the caller (index 0). Rows are decoded in
// stored order, the order of the file. Goes on until the last row is passed, the data or an
// end of image ends it, or `more(cursor)`, asked before each command, says false. A run is
// set a run at a time rather than a pixel at a time, which under the fuzzer's sanitizers
// took half the time of a small RLE image's whole round trip.
template <typename In, typename RowAt, typename More>
void DecodeRuns(In& in, bool four, std::int64_t width, std::int64_t rows, RleCursor& c, RowAt rowAt, More more) {
  while (c.row < rows && more(c)) {
    const int count = in.Byte();
    const int value = in.Byte();
    if (value < 0) return;
    if (count > 0) {
      // Pixels past the row's end are dropped.
      if (c.x < width) {
        const std::int64_t n = std::min<std::int64_t>(count, width - c.x);
        if (std::uint8_t* line = rowAt(c.row))
          FillRun(line, c.x, n, four ? value >> 4 : value, four ? value & 0x0F : value, four);
        c.x += n;
      }
      continue;
    }
    switch (value) {
      case 0:  // end of line
        c.x = 0;
        ++c.row;
        break;
      case 1:  // end of image
        return;
      case 2: {  // delta
        const int dx = in.Byte();
        const int dy = in.Byte();
        if (dy < 0) return;
        c.x += dx;
        c.row += dy;
        break;
      }
      default: {  // literal run of `value` pixels, padded to a 16-bit boundary
        const auto bytes = static_cast<std::size_t>(four ? (value + 1) / 2 : value);
        std::uint8_t literal[255];
        const std::size_t got = in.Read(literal, bytes);
        // Where the data ends inside the run, the pixels of the bytes there are still set:
        // two to a byte in RLE4, since only a run's last byte may hold one.
        const std::int64_t pixels = got == bytes ? value : static_cast<std::int64_t>(four ? 2 * got : got);
        std::uint8_t* line = c.x < width ? rowAt(c.row) : nullptr;
        if (line != nullptr) {
          const std::int64_t n = std::min(pixels, width - c.x);  // past the row's end: dropped
          if (!four) {
            std::memcpy(line + c.x, literal, static_cast<std::size_t>(n));
          } else {
            for (std::int64_t i = 0; i < n; ++i) {
              const std::uint8_t b = literal[i / 2];
              PutIndex(line, c.x + i, (i & 1) != 0 ? b & 0x0F : b >> 4, true);
            }
          }
        }
        c.x += pixels;
        if (got < bytes) return;
        if ((bytes & 1) != 0 && in.Byte() < 0) return;
        break;
      }
    }
  }
}

}  // namespace

void ReadBuffer::Grow(std::size_t lastRead) {
  if (bytes_ && (lastRead < size_ || size_ >= kChunk)) return;
  size_ = bytes_ ? std::min(2 * size_, kChunk) : kFirstChunk;
  bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(size_);
}

namespace {

// Phase 1: every header field, checked before anything is allocated. Leaves `in` at the
// end of what it read of the headers and the colour table; fills everything of the image
// but its pixels, and where they are. False for a zero-byte source (an empty image).
bool ReadHeaders(Input& in, Image& img, Header& h, PixelData& where) {
  std::uint8_t fileHeader[kFileHeaderSize];
  const std::size_t got = in.Read(fileHeader, sizeof fileHeader);
  if (got == 0) return false;  // a zero-byte file is an empty image
  if (got < sizeof fileHeader) Truncated();
  if (Get16(fileHeader + fileoff::kMagic) != kMagic) Invalid();
  const std::uint32_t offBits = Get32(fileHeader + fileoff::kOffBits);

  auto& raw = img.source.raw;
  in.ReadExact(raw.data(), 4);
  const std::uint32_t headerSize = Get32(raw.data());
  const auto layout = LayoutForSize(headerSize);
  if (!layout) Invalid();
  in.ReadExact(raw.data() + 4, headerSize - 4);
  h = ParseHeader(*layout, offBits, raw);

  if (h.planes != 1) Invalid();
  const auto encoding = EncodingFor(h.layout, h.compression, h.bitsPerPixel);
  if (!encoding) Invalid();
  // A zero width or height describes no image; we refuse it rather than guess.
  if (h.width <= 0 || h.height == 0 || h.height == INT32_MIN) Invalid();
  const std::int64_t rows = h.height < 0 ? -h.height : h.height;

  std::uint64_t maskBytes = 0;
  PixelFormat format;
  if (*encoding == Encoding::Masks || *encoding == Encoding::MasksWithAlpha)
    format = ReadMasks(in, h, *encoding, raw, maskBytes);
  else
    format = PlainFormatWithAlpha(h, raw);

  const std::uint64_t tableStart = kFileHeaderSize + headerSize + maskBytes;
  if (offBits < tableStart) Invalid();  // pixel data cannot start inside the headers
  std::vector<RGBQuad> palette = ReadPalette(in, h, tableStart);

  const auto bytes =
      PixelMemory(static_cast<std::uint64_t>(h.width), static_cast<std::uint64_t>(rows), h.bitsPerPixel);
  if (!bytes) throw EOutOfMemory(msg::kOutOfMemory);

  img.width = static_cast<std::int32_t>(h.width);
  img.height = static_cast<std::int32_t>(rows);
  img.topDown = h.height < 0;
  img.format = format;
  img.palette = std::move(palette);
  img.stride = static_cast<std::size_t>(RowStride(static_cast<std::uint64_t>(h.width), h.bitsPerPixel));
  img.source.kind = h.layout.kind;
  img.source.compression = h.compression;
  where.offset = offBits;
  where.bytes = *bytes;
  where.encoding = *encoding;
  return true;
}

}  // namespace

Image ReadBmpHeaders(ByteSource& source, PixelData& where) {
  ReadBuffer buffer;
  Input in(source, buffer);
  Image img;
  Header h{};
  where = PixelData{};
  if (!ReadHeaders(in, img, h, where)) return img;
  SkipTo(in, where.offset, h, img.source.profile);
  const bool rle = where.encoding == Encoding::Rle8 || where.encoding == Encoding::Rle4;
  // RLE data ends where its runs do, which only RleRows::Index learns.
  where.end = rle ? UINT64_MAX : where.offset + where.bytes;
  // A profile that starts inside the headers or the colour table is kept only where it
  // ends before the pixels (SkipTo); one at or past their start is ReadTrailingProfile's.
  if (HasProfile(h) && img.source.profile.empty() && ProfileStart(h) >= where.offset) {
    where.profileAt = ProfileStart(h);
    where.profileSize = h.profileSize;
  }
  return img;
}

void ReadTrailingProfile(PositionedSource& source, const PixelData& where, Image& img) {
  // Only where it starts at or past the pixel data's end, whole, and within our limit.
  if (where.profileSize == 0 || where.profileSize > kMaxProfileBytes || where.profileAt < where.end) return;
  // Grown as the data comes, as ReadProfile does: a short file that declares a large
  // profile costs what it holds, not what it declares.
  std::vector<std::uint8_t> profile;
  while (profile.size() < where.profileSize) {
    const std::size_t old = profile.size();
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, where.profileSize - old));
    profile.resize(old + want);
    if (source.ReadAt(profile.data() + old, want, where.profileAt + old) != want) return;
  }
  img.source.profile = std::move(profile);
}

RleRows::RleRows(PositionedSource& source, const Image& image, const PixelData& where, std::size_t placeBytes)
    : source_(source),
      image_(image),
      offset_(where.offset),
      four_(where.encoding == Encoding::Rle4),
      rowsPerPlace_(static_cast<std::int64_t>(
          std::max<std::size_t>(1, placeBytes / std::max<std::size_t>(image.stride, 1)))) {}

RleRows::~RleRows() = default;

void RleRows::Index(PixelData& where) {
  places_.clear();
  SourceFrom runs(source_, offset_);
  Input in(runs, buffer_, offset_);
  RleCursor c;
  std::int64_t next = 0;  // the row at or past which the next place is noted
  DecodeRuns(
      in, four_, image_.width, image_.height, c, [](std::int64_t) -> std::uint8_t* { return nullptr; },
      [&](const RleCursor& at) {
        if (at.row >= next) {
          places_.push_back({in.Position(), at.x, at.row});
          next = (at.row / rowsPerPlace_ + 1) * rowsPerPlace_;
        }
        return true;
      });
  runsEndAt_ = c.row;
  where.end = in.Position();
}

void RleRows::Decode(std::size_t first, std::size_t count, std::uint8_t* rows) const {
  std::memset(rows, 0, count * image_.stride);
  const auto from = static_cast<std::int64_t>(first);
  const auto end = static_cast<std::int64_t>(first + count);
  // Past the row where the runs end nothing is set: decoding from the last place would only
  // read that place's runs again up to their end, for every chunk of a file cut short.
  if (from > runsEndAt_) return;
  // The last place at or before the first row; the start of the data where there is none.
  const auto after = std::upper_bound(places_.begin(), places_.end(), from,
                                      [](std::int64_t row, const Place& p) { return row < p.row; });
  RleCursor c;
  std::uint64_t position = offset_;
  if (after != places_.begin()) {
    const Place& p = *(after - 1);
    position = p.position;
    c.x = p.x;
    c.row = p.row;
  }
  SourceFrom runs(source_, position);
  Input in(runs, buffer_, position);
  DecodeRuns(
      in, four_, image_.width, image_.height, c,
      [&](std::int64_t row) {
        return row >= from && row < end ? rows + static_cast<std::size_t>(row - from) * image_.stride : nullptr;
      },
      [&](const RleCursor& at) { return at.row < end; });
}

}  // namespace tramelka::bmp
