#pragma once
// Reads a BMP file's headers into an Image, every field parsed and checked before anything
// is allocated, and then its pixels a run of rows at a time: plain rows straight from the
// file at their offsets, RLE rows decoded (RleRows).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ByteStream.h"
#include "image/Image.h"

namespace tramelka::bmp {

// Where and how a file stores its pixels, for a reader that takes them a few rows at a time.
struct PixelData {
  std::uint64_t offset = 0;  // of the first stored row in the file
  std::uint64_t bytes = 0;   // stride x height, as the image holds them uncompressed
  Encoding encoding = Encoding::Plain;
  // Where the pixel data ends: offset + bytes for plain rows; for RLE data where its runs
  // end, which only RleRows::Index learns (until then, past any file).
  std::uint64_t end = 0;
  // A V5 profile that starts at or past the pixel data's offset: where, and its size (0:
  // none). Whether it is read is ReadTrailingProfile's to say.
  std::uint64_t profileAt = 0;
  std::uint64_t profileSize = 0;
};

// Reads and checks everything before the pixels and gives the image without them: a
// zero-byte source gives an empty image. Errors: EReadError (the data ends inside the
// file header, the image header, the masks or the colour table), EInvalidGraphic (a
// header value that makes no image or one we do not read), EOutOfMemory (pixel memory
// that overflows 64 bits; the caller holds the pixels it sets aside to its own limit). A
// profile that ends before the pixel data is read here; one after it is left to
// ReadTrailingProfile.
Image ReadBmpHeaders(ByteSource& source, PixelData& where);

// Reads the profile stored after the pixels into the image: only where it starts at or
// past where.end, is there in full and within our limit on a profile's size. The one
// place that decides a trailing profile, for plain and RLE data alike (for RLE, after
// RleRows::Index).
void ReadTrailingProfile(PositionedSource& source, const PixelData& where, Image& img);

// A buffer that the headers and runs of data are read through: 4 KiB at first, then twice as large, up to
// 64 KiB, each time a read filled it. RLE data is read a buffer at a time, and a small
// file is then read through a buffer of about its size rather than 64 KiB.
class ReadBuffer {
 public:
  std::uint8_t* Data() const { return bytes_.get(); }
  std::size_t Size() const { return size_; }
  // Room for the next read, given how many bytes the last one brought (0 before the first).
  void Grow(std::size_t lastRead);

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t size_ = 0;
};

// RLE8 or RLE4 pixel data decoded a run of stored rows at a time, straight from the file,
// so that no more than those rows is held. The runs have no fixed place per row, and a
// delta or an early end of image skips rows, so a first pass (Index) notes where the
// decoder stands as it reaches every few rows; a run of rows is then decoded from the
// last such place at or before its first row. Every step is bounded by the row and the
// image, and pixels the data leaves out are index 0.
class RleRows {
 public:
  // `image` and `where`: as ReadBmpHeaders gave them, for RLE data. Both must outlive this.
  // Index notes a place for about every `placeBytes` of decoded rows, so that a run of rows
  // is decoded from at most that much before it: a caller that takes the rows a chunk at a
  // time gives a fraction of its chunk, so that no row's runs are read for more than two
  // chunks, and the places take a few bytes per chunk.
  RleRows(PositionedSource& source, const Image& image, const PixelData& where, std::size_t placeBytes);
  ~RleRows();
  RleRows(const RleRows&) = delete;
  RleRows& operator=(const RleRows&) = delete;

  // The first pass over the runs. Notes in where.end the position the runs end at.
  // EReadError when the source fails.
  void Index(PixelData& where);

  // Decodes `count` stored rows from stored row `first` into `rows` (count x stride bytes,
  // cleared first), reading the runs from the last place Index noted at or before them;
  // rows past the one the runs end on are only cleared.
  void Decode(std::size_t first, std::size_t count, std::uint8_t* rows) const;

 private:
  struct Place {
    std::uint64_t position;  // in the file, of the next command
    std::int64_t x, row;
  };

  PositionedSource& source_;
  const Image& image_;
  std::uint64_t offset_;
  bool four_;
  std::int64_t rowsPerPlace_;
  std::vector<Place> places_;  // by row, each the first place at or past a multiple of rowsPerPlace_
  std::int64_t runsEndAt_ = 0;  // the row the runs end on (an end of image, the data's end or the last row)
  mutable ReadBuffer buffer_;  // the runs are read through it, one pass after another
};

}  // namespace tramelka::bmp
