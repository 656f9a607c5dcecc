#pragma once
// The rows of a file's plain (not RLE) pixel data as displayed, one chunk of consecutive
// rows held at a time: what the streamed marking writes from and the already-marked check
// compares.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "image/bmp/BmpReader.h"
#include "core/ByteStream.h"
#include "image/Image.h"

namespace tramelka {

// Rows in a chunk of about `chunkBytes`, at least one row.
inline std::size_t RowsPerChunk(std::size_t stride, std::size_t chunkBytes) {
  return std::max<std::size_t>(1, chunkBytes / std::max<std::size_t>(stride, 1));
}

// The rows of the source as displayed, one chunk of consecutive rows held at a time. A
// chunk of displayed rows is a run of stored rows too (reversed in a bottom-up file), so
// one positioned read fetches it.
class ChunkedRows {
 public:
  ChunkedRows(PositionedSource& source, const Image& image, const bmp::PixelData& where, std::size_t rowsPerChunk,
              std::uint64_t memoryLimit)
      : source_(source),
        image_(image),
        where_(where),
        rowsPerChunk_(std::min<std::size_t>(rowsPerChunk, static_cast<std::size_t>(image.height))),
        buffer_(AllocatePixels(std::uint64_t{rowsPerChunk_} * image.stride, false, memoryLimit)) {}

  // Bytes of memory held.
  std::uint64_t Held() const { return std::uint64_t{rowsPerChunk_} * image_.stride; }

  // Makes the chunk that holds displayed row y the one held.
  void Load(std::int32_t y) {
    const auto first = static_cast<std::int32_t>(static_cast<std::size_t>(y) / rowsPerChunk_ * rowsPerChunk_);
    if (first == first_ && count_ != 0) return;
    first_ = first;
    count_ = static_cast<std::int32_t>(std::min<std::size_t>(rowsPerChunk_, static_cast<std::size_t>(image_.height - first)));
    firstStored_ = std::min(image_.StoredRow(first_), image_.StoredRow(first_ + count_ - 1));
    const std::size_t want = static_cast<std::size_t>(count_) * image_.stride;
    const std::size_t got = source_.ReadAt(buffer_.get(), want, where_.offset + std::uint64_t{firstStored_} * image_.stride);
    // Pixel data cut short: the missing bytes are zero, as the whole-image reader has them.
    if (got < want) std::memset(buffer_.get() + got, 0, want - got);
  }

  // Displayed row y, loading its chunk where needed.
  std::uint8_t* Row(std::int32_t y) {
    Load(y);
    return buffer_.get() + (image_.StoredRow(y) - firstStored_) * image_.stride;
  }

  std::int32_t First() const { return first_; }
  std::int32_t Count() const { return count_; }
  std::size_t FirstStored() const { return firstStored_; }
  const std::uint8_t* Bytes() const { return buffer_.get(); }

 private:
  PositionedSource& source_;
  const Image& image_;
  const bmp::PixelData& where_;
  const std::size_t rowsPerChunk_;
  PixelBuffer buffer_;
  std::int32_t first_ = 0;
  std::int32_t count_ = 0;
  std::size_t firstStored_ = 0;
};

}  // namespace tramelka
