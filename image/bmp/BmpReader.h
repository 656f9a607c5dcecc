#pragma once
// Reads a BMP file into an Image: every header field is parsed and checked first, the
// pixel memory is checked against the caller's limit, and only then is it allocated.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ByteStream.h"
#include "image/Image.h"

namespace tramelka::bmp {

// A zero-byte source gives an empty image. Errors: EReadError (the data ends inside the
// file header, the image header, the masks or the colour table), EInvalidGraphic (a
// header value that makes no image or one we do not read), EOutOfMemory (the pixels
// would pass `pixelMemoryLimit` bytes).
Image ReadBmp(ByteSource& source, std::uint64_t pixelMemoryLimit);

// Where and how a file stores its pixels, for a reader that takes them a few rows at a time.
struct PixelData {
  std::uint64_t offset = 0;  // of the first stored row in the file
  std::uint64_t bytes = 0;   // stride x height, as the image holds them uncompressed
  Encoding encoding = Encoding::Plain;
  // A V5 profile stored after the pixels: where, and its size (0: none to read there). For
  // RLE data, only where the runs end at or before it, which RleRows::Index settles.
  std::uint64_t profileAt = 0;
  std::uint64_t profileSize = 0;
};

// Reads and checks everything ReadBmp reads before the pixels, with the same errors except
// the memory limit (pixel memory that overflows 64 bits still raises EOutOfMemory), and
// gives the image without pixels: a zero-byte source gives an empty one. A profile before
// the pixel data is read here; one after it is left to ReadTrailingProfile.
Image ReadBmpHeaders(ByteSource& source, PixelData& where);

// Reads the profile that lies after plain pixel data into the image, where it is there in
// full; as ReadBmp keeps it.
void ReadTrailingProfile(PositionedSource& source, const PixelData& where, Image& img);

// A buffer that runs of data are read through: 4 KiB at first, then twice as large, up to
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
// last such place at or before its first row. Each row is decoded exactly as ReadBmp
// decodes it: the same steps, bounded by the row and the image, and pixels the data
// leaves out are index 0.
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

  // The first pass over the runs. Drops the profile after the pixels from `where` where
  // the runs end past its start (ReadBmp does not read it there either). EReadError when
  // the source fails.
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
