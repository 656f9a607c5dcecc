#include "image/png/PngCodec.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/Exceptions.h"
#include "image/png/PngCodecPieces.h"

namespace tramelka::png {

// One libpng read or write struct with everything that stands between it and C++.
//
// libpng reports an error by a longjmp to the last setjmp. That jump is taken only inside
// Guarded: its setjmp is the one libpng jumps to, and the frames it leaves are libpng's and
// the call Guarded makes, which holds nothing with a destructor. What failed on our side
// (a read, a write, a memory limit) is kept as an exception, libpng is told with
// png_error, and the exception is raised again once the jump has landed, outside libpng.
class Codec {
 public:
  enum class Kind { Read, Write };

  Codec(Kind kind, std::uint64_t memoryLimit) : kind_(kind), memoryLimit_(memoryLimit) {
    png_ = kind == Kind::Read
               ? png_create_read_struct_2(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning, this, Allocate, Free)
               : png_create_write_struct_2(PNG_LIBPNG_VER_STRING, this, OnError, OnWarning, this, Allocate, Free);
    if (png_ == nullptr) throw EOutOfMemory(msg::kOutOfMemory);
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr) {
      Destroy();
      throw EOutOfMemory(msg::kOutOfMemory);
    }
  }
  ~Codec() { Destroy(); }
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  png_structp Png() const { return png_; }
  png_infop Info() const { return info_; }

  // Where libpng's reads and writes go: the source from its start, or the sink.
  PositionedSource* source = nullptr;
  std::uint64_t readAt = 0;
  ByteSink* sink = nullptr;

  // Runs `call`, which calls into libpng and holds nothing with a destructor, and raises
  // what failed in it. After a failure the struct takes no more calls.
  template <typename Call>
  void Guarded(Call call) {
    if (failed_) throw EInvalidGraphic(msg::kInvalidPng);
    if (setjmp(png_jmpbuf(png_)) != 0) {
      failed_ = true;
      std::exception_ptr error = error_;
      error_ = nullptr;
      std::rethrow_exception(error);
    }
    call();
  }

  // From inside a callback of ours: keeps `error` and ends libpng's call. The caught
  // exception is gone before the jump.
  [[noreturn]] void Fail(std::exception_ptr error) {
    if (!error_) error_ = std::move(error);
    png_error(png_, "failed outside libpng");
  }

 private:
  // The memory libpng takes, with its size in front so that Free can count it back.
  struct alignas(std::max_align_t) Block {
    std::size_t size;
  };

  static png_voidp Allocate(png_structp png, png_alloc_size_t size) {
    auto* self = static_cast<Codec*>(png_get_mem_ptr(png));
    if (size > self->memoryLimit_ - std::min(self->memoryLimit_, self->used_)) {
      self->outOfMemory_ = true;
      return nullptr;
    }
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (block == nullptr) {
      self->outOfMemory_ = true;
      return nullptr;
    }
    block->size = size;
    self->used_ += size;
    return block + 1;
  }

  static void Free(png_structp png, png_voidp p) {
    if (p == nullptr) return;
    auto* self = static_cast<Codec*>(png_get_mem_ptr(png));
    Block* block = static_cast<Block*>(p) - 1;
    self->used_ -= block->size;
    std::free(block);
  }

  static void OnError(png_structp png, png_const_charp message) {
    auto* self = static_cast<Codec*>(png_get_error_ptr(png));
    if (!self->error_) {
      try {
        if (self->outOfMemory_) throw EOutOfMemory(msg::kOutOfMemory);
        throw EInvalidGraphic(msg::kInvalidPng, message != nullptr ? message : "");
      } catch (...) {
        self->error_ = std::current_exception();
      }
    }
    png_longjmp(png, 1);
  }

  static void OnWarning(png_structp, png_const_charp) {}

  void Destroy() {
    if (png_ == nullptr) return;
    if (kind_ == Kind::Read)
      png_destroy_read_struct(&png_, &info_, nullptr);
    else
      png_destroy_write_struct(&png_, &info_);
    png_ = nullptr;
  }

  const Kind kind_;
  const std::uint64_t memoryLimit_;
  std::uint64_t used_ = 0;
  bool outOfMemory_ = false;
  bool failed_ = false;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  std::exception_ptr error_;
};

namespace {

void ReadData(png_structp png, png_bytep to, png_size_t n) {
  auto* codec = static_cast<Codec*>(png_get_io_ptr(png));
  std::exception_ptr error;
  try {
    if (codec->source->ReadAt(to, n, codec->readAt) != n) throw EReadError(msg::kReadError);
    codec->readAt += n;
    return;
  } catch (...) {
    error = std::current_exception();
  }
  codec->Fail(std::move(error));
}

void WriteData(png_structp png, png_bytep from, png_size_t n) {
  auto* codec = static_cast<Codec*>(png_get_io_ptr(png));
  std::exception_ptr error;
  try {
    codec->sink->Write(from, n);
    return;
  } catch (...) {
    error = std::current_exception();
  }
  codec->Fail(std::move(error));
}

void FlushData(png_structp) {}

}  // namespace

std::vector<PassSize> Passes(const Header& header) {
  if (!header.interlaced) return {{header.width, header.height}};
  std::vector<PassSize> passes;
  for (const Pass& p : kAdam7) {
    const auto count = [](std::uint32_t size, std::uint32_t start, std::uint32_t step) {
      return size > start ? (size - start + step - 1) / step : 0u;
    };
    const std::uint32_t w = count(header.width, p.x0, p.dx), h = count(header.height, p.y0, p.dy);
    passes.push_back(w == 0 || h == 0 ? PassSize{} : PassSize{w, h});
  }
  return passes;
}

std::uint64_t RowBytes(const Header& header, std::uint32_t width) {
  return (std::uint64_t{width} * static_cast<std::uint64_t>(header.BitsPerPixel()) + 7) / 8;
}

// ---- Reading ------------------------------------------------------------------------

PngReader::PngReader(PositionedSource& source, const Layout& layout, std::uint64_t memoryLimit)
    : codec_(std::make_unique<Codec>(Codec::Kind::Read, memoryLimit)), header_(layout.header) {
  Codec& c = *codec_;
  c.source = &source;
  Codec* io = &c;
  png_structp png = c.Png();
  png_infop info = c.Info();
  c.Guarded([&] {
    png_set_read_fn(png, io, ReadData);
    // libpng's silent defaults, made explicit: the sides the format allows (the walk and
    // the memory limit bound them), a CRC error in any chunk ends the read, and what libpng
    // would only note and pass over (a benign error) is an error. Every ancillary chunk is
    // passed over here, so none is held and none dropped: the marked file copies them.
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_chunk_cache_max(png, 0);
    png_set_chunk_malloc_max(png, 0);
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_set_benign_errors(png, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_read_info(png, info);
  });
  png_colorp colors = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &colors, &count) != 0) {
    for (int i = 0; i < count; ++i) palette_.push_back({colors[i].red, colors[i].green, colors[i].blue});
  }
  png_bytep alpha = nullptr;
  png_color_16p key = nullptr;
  int alphas = 0;
  if (png_get_tRNS(png, info, &alpha, &alphas, &key) != 0) {
    trns_.present = true;
    if (header_.colorType == ColorType::Palette) {
      trns_.alpha.assign(alpha, alpha + alphas);
    } else if (header_.colorType == ColorType::Grey) {
      trns_.key = {key->gray, 0, 0};
    } else {
      trns_.key = {key->red, key->green, key->blue};
    }
  }
}

PngReader::~PngReader() = default;

void PngReader::ReadRow(std::uint8_t* row) {
  png_structp png = codec_->Png();
  codec_->Guarded([&] { png_read_row(png, row, nullptr); });
}

void PngReader::Finish() {
  png_structp png = codec_->Png();
  codec_->Guarded([&] { png_read_end(png, nullptr); });
}

// ---- Writing ------------------------------------------------------------------------

namespace {

// A filtered byte's weight in libpng's choice of filter: its distance from 0 as a signed byte.
inline unsigned Weight(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// In 16 bits and with selects only, so that the compiler can run it on many bytes at once.
inline std::int16_t Paeth(std::int16_t a, std::int16_t b, std::int16_t c) {
  const auto magnitude = [](int v) { return static_cast<std::int16_t>(v < 0 ? -v : v); };
  const std::int16_t pa = magnitude(b - c), pb = magnitude(a - c), pc = magnitude(a + b - 2 * c);
  const std::int16_t bc = pb <= pc ? b : c;
  return pa <= pb && pa <= pc ? a : bc;
}

}  // namespace

// The image data of a large plain image, filtered here and compressed in pieces side by
// side (PngCodecPieces.h), written as IDAT chunks. The filters are chosen as libpng
// chooses them by default, so that the file is the size libpng would make it: none for a
// palette or fewer than 8 bits a sample; else, for each row, the one of the five whose
// bytes weigh least, the earlier on a tie, the row above the first being zeros.
class PngWriter::Pieces {
 public:
  Pieces(const Header& header, int level, Codec& codec)
      : height_(header.height),
        rowBytes_(static_cast<std::size_t>(RowBytes(header, header.width))),
        bpp_(static_cast<std::size_t>(std::max(1, header.BitsPerPixel() / 8))),
        filtered_(header.colorType != ColorType::Palette && header.bitDepth >= 8),
        previous_(rowBytes_, 0),
        deflate_(level, filtered_ ? Z_FILTERED : Z_DEFAULT_STRATEGY, PieceDeflate::DefaultThreads(),
                 [&codec](std::span<const std::uint8_t> data) {
                   png_structp png = codec.Png();
                   codec.Guarded([&] { png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), data.data(), data.size()); });
                 }) {
    for (auto& t : tries_) t.resize(rowBytes_ + 1);
  }

  // Large enough to be worth the pieces (at least two of them), and their memory, with the
  // rows tried, within `memoryLimit`; else libpng writes the image data as it comes.
  static bool Suits(const Header& header, std::uint64_t memoryLimit) {
    const std::uint64_t row = RowBytes(header, header.width) + 1;
    return !header.interlaced && row * std::uint64_t{header.height} >= 2 * PieceDeflate::kPieceSize &&
           PieceDeflate::MostMemory() + 6 * row <= memoryLimit;
  }

  // After a failure, as the codec does, it takes no more rows.
  void Row(const std::uint8_t* row) {
    if (failed_) throw EInvalidGraphic(msg::kInvalidPng);
    try {
      const std::vector<std::uint8_t>& best = filtered_ ? Choose(row) : Unfiltered(row);
      deflate_.Write(best);
      if (filtered_) std::memcpy(previous_.data(), row, rowBytes_);
      if (++rows_ == height_) deflate_.Finish();
    } catch (...) {
      failed_ = true;
      throw;
    }
  }
  bool Failed() const { return failed_; }

 private:
  enum Filter : std::uint8_t { kNone, kSub, kUp, kAverage, kPaeth };

  const std::vector<std::uint8_t>& Unfiltered(const std::uint8_t* row) {
    std::vector<std::uint8_t>& t = tries_[0];
    t[0] = kNone;
    std::memcpy(t.data() + 1, row, rowBytes_);
    return t;
  }

  // The filtered byte at i, from the byte to its left (a), above (b) and above left (c).
  template <Filter F>
  static std::uint8_t Filtered(std::uint8_t x, std::int16_t a, std::int16_t b, std::int16_t c) {
    if constexpr (F == kSub) return static_cast<std::uint8_t>(x - a);
    if constexpr (F == kUp) return static_cast<std::uint8_t>(x - b);
    if constexpr (F == kAverage) return static_cast<std::uint8_t>(x - (a + b) / 2);
    if constexpr (F == kPaeth) return static_cast<std::uint8_t>(x - Paeth(a, b, c));
    return x;
  }

  // Fills the try of filter F and gives its weight, stopping once it passes `bound`.
  template <Filter F>
  std::uint64_t Try(const std::uint8_t* row, std::uint64_t bound) {
    std::uint8_t* __restrict out = tries_[F].data();
    out[0] = F;
    ++out;
    const std::uint8_t* __restrict up = previous_.data();
    std::uint64_t sum = 0;
    const std::size_t first = std::min(bpp_, rowBytes_);
    for (std::size_t i = 0; i < first; ++i) {
      out[i] = Filtered<F>(row[i], 0, up[i], 0);
      sum += Weight(out[i]);
    }
    // In stretches, so that the inner loop has no test but its bound and its sum fits 32 bits.
    constexpr std::size_t kStretch = 1024;
    for (std::size_t i = first; i < rowBytes_ && sum <= bound;) {
      const std::size_t end = std::min(rowBytes_, i + kStretch);
      std::uint32_t part = 0;
      const std::size_t bpp = bpp_;
      for (; i < end; ++i) {
        const std::uint8_t v = Filtered<F>(row[i], row[i - bpp], up[i], up[i - bpp]);
        out[i] = v;
        part += Weight(v);
      }
      sum += part;
    }
    return sum;
  }

  const std::vector<std::uint8_t>& Choose(const std::uint8_t* row) {
    Filter best = kNone;
    std::uint64_t least = Try<kNone>(row, UINT64_MAX);
    const auto consider = [&](Filter f, std::uint64_t sum) {
      if (sum < least) {
        least = sum;
        best = f;
      }
    };
    consider(kSub, Try<kSub>(row, least));
    consider(kUp, Try<kUp>(row, least));
    consider(kAverage, Try<kAverage>(row, least));
    consider(kPaeth, Try<kPaeth>(row, least));
    return tries_[best];
  }

  const std::uint32_t height_;
  const std::size_t rowBytes_, bpp_;
  const bool filtered_;
  std::uint32_t rows_ = 0;
  bool failed_ = false;
  std::vector<std::uint8_t> previous_;
  std::array<std::vector<std::uint8_t>, 5> tries_;
  PieceDeflate deflate_;
};

PngWriter::PngWriter(ByteSink& sink, const Header& header, int level, std::uint64_t memoryLimit)
    : codec_(std::make_unique<Codec>(Codec::Kind::Write, memoryLimit)) {
  Codec& c = *codec_;
  c.sink = &sink;
  Codec* io = &c;
  png_structp png = c.Png();
  png_infop info = c.Info();
  if (Pieces::Suits(header, memoryLimit)) pieces_ = std::make_unique<Pieces>(header, level, c);
  c.Guarded([&] {
    png_set_write_fn(png, io, WriteData, FlushData);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, header.width, header.height, header.bitDepth, static_cast<int>(header.colorType),
                 header.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info_before_PLTE(png, info);
  });
}

PngWriter::~PngWriter() {
  pieces_.reset();  // its threads end before the codec it writes through
}

void PngWriter::WritePalette(const std::vector<PaletteEntry>& palette, const Transparency& trns) {
  png_structp png = codec_->Png();
  png_infop info = codec_->Info();
  std::vector<png_color> colors;
  for (const PaletteEntry& e : palette) colors.push_back({e.red, e.green, e.blue});
  png_color_16 key{};
  key.gray = trns.key[0];
  key.red = trns.key[0];
  key.green = trns.key[1];
  key.blue = trns.key[2];
  codec_->Guarded([&] {
    if (!colors.empty()) png_set_PLTE(png, info, colors.data(), static_cast<int>(colors.size()));
    if (trns.present)
      png_set_tRNS(png, info, trns.alpha.empty() ? nullptr : trns.alpha.data(), static_cast<int>(trns.alpha.size()),
                   &key);
    png_write_info(png, info);
  });
  paletteWritten_ = true;
}

void PngWriter::StartChunk(std::uint32_t type, std::uint32_t length) {
  png_structp png = codec_->Png();
  const png_byte name[4] = {static_cast<png_byte>(type >> 24), static_cast<png_byte>(type >> 16),
                            static_cast<png_byte>(type >> 8), static_cast<png_byte>(type)};
  codec_->Guarded([&] { png_write_chunk_start(png, name, length); });
}

void PngWriter::ChunkData(std::span<const std::uint8_t> data) {
  png_structp png = codec_->Png();
  codec_->Guarded([&] { png_write_chunk_data(png, data.data(), data.size()); });
}

void PngWriter::EndChunk() {
  png_structp png = codec_->Png();
  codec_->Guarded([&] { png_write_chunk_end(png); });
}

void PngWriter::WriteRow(const std::uint8_t* row) {
  if (!paletteWritten_) WritePalette({}, {});
  if (pieces_) {
    pieces_->Row(row);
    return;
  }
  png_structp png = codec_->Png();
  codec_->Guarded([&] { png_write_row(png, row); });
}

void PngWriter::Finish() {
  png_structp png = codec_->Png();
  // libpng wrote no image data of its own, so it takes no png_write_end: IEND is all there is to add.
  if (!pieces_) {
    codec_->Guarded([&] { png_write_end(png, nullptr); });
    return;
  }
  if (pieces_->Failed()) throw EInvalidGraphic(msg::kInvalidPng);
  codec_->Guarded([&] { png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0); });
}

namespace {

// Reads a chunk's data a block at a time, hands each block to `writer` where there is one,
// and checks its CRC at the end.
void PassChunk(PositionedSource& source, const Chunk& chunk, PngWriter* writer) {
  constexpr std::size_t kBlock = 64 * 1024;
  std::uint8_t block[kBlock];
  std::uint8_t type[4];
  if (source.ReadAt(type, sizeof type, chunk.offset + 4) != sizeof type) throw EReadError(msg::kReadError);
  uLong crc = crc32(crc32(0, nullptr, 0), type, sizeof type);
  if (writer != nullptr) writer->StartChunk(chunk.type, chunk.length);
  std::uint64_t at = chunk.offset + kChunkHeaderSize;
  for (std::uint32_t left = chunk.length; left != 0;) {
    const std::size_t n = std::min<std::size_t>(left, kBlock);
    if (source.ReadAt(block, n, at) != n) throw EReadError(msg::kReadError);
    crc = crc32(crc, block, static_cast<uInt>(n));
    if (writer != nullptr) writer->ChunkData({block, n});
    at += n;
    left -= static_cast<std::uint32_t>(n);
  }
  std::uint8_t stored[kChunkCrcSize];
  if (source.ReadAt(stored, sizeof stored, at) != sizeof stored) throw EReadError(msg::kReadError);
  const std::uint32_t expected = (std::uint32_t{stored[0]} << 24) | (std::uint32_t{stored[1]} << 16) |
                                 (std::uint32_t{stored[2]} << 8) | std::uint32_t{stored[3]};
  if (expected != crc) throw EInvalidGraphic(msg::kInvalidPng, std::string(reinterpret_cast<const char*>(type), 4) + ": CRC error");
  if (writer != nullptr) writer->EndChunk();
}

}  // namespace

void CopyChunk(PositionedSource& source, const Chunk& chunk, PngWriter& writer) { PassChunk(source, chunk, &writer); }

void CheckChunk(PositionedSource& source, const Chunk& chunk) { PassChunk(source, chunk, nullptr); }

}  // namespace tramelka::png
