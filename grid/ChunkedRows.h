#pragma once
// The rows of an image as displayed, one chunk of consecutive rows at a time: read from a
// file's plain pixel data or decoded from its RLE data. What the marking writes from and
// the already-marked check compares.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/ByteStream.h"
#include "grid/DrawGrid.h"
#include "image/Image.h"
#include "image/bmp/BmpReader.h"

namespace tramelka {

// Rows in a chunk of about `chunkBytes`, at least one row.
inline std::size_t RowsPerChunk(std::size_t stride, std::size_t chunkBytes) {
  return std::max<std::size_t>(1, chunkBytes / std::max<std::size_t>(stride, 1));
}

// A chunk of displayed rows is a run of stored rows too (reversed in a bottom-up file), so
// one positioned read fetches it.
class ChunkedRows {
 public:
  // Rows read from the source into a buffer of their own, held to `memoryLimit`
  // (EOutOfMemory).
  ChunkedRows(PositionedSource& source, const Image& image, const bmp::PixelData& where, std::size_t rowsPerChunk,
              std::uint64_t memoryLimit)
      : source_(&source),
        image_(image),
        offset_(where.offset),
        rowsPerChunk_(std::min<std::size_t>(rowsPerChunk, static_cast<std::size_t>(image.height))),
        buffer_(AllocatePixels(std::uint64_t{rowsPerChunk_} * image.stride, false, memoryLimit)) {}
  // Rows decoded from RLE data into a buffer of their own, held to `memoryLimit`
  // (EOutOfMemory). `runs` must have been indexed before the first row is asked for.
  ChunkedRows(const bmp::RleRows& runs, const Image& image, std::size_t rowsPerChunk, std::uint64_t memoryLimit)
      : runs_(&runs),
        image_(image),
        rowsPerChunk_(std::min<std::size_t>(rowsPerChunk, static_cast<std::size_t>(image.height))),
        buffer_(AllocatePixels(std::uint64_t{rowsPerChunk_} * image.stride, false, memoryLimit)) {}

  // Another cursor over the same rows, with a chunk and a buffer of its own.
  ChunkedRows Another(std::size_t rowsPerChunk, std::uint64_t memoryLimit) const {
    if (runs_ != nullptr) return ChunkedRows(*runs_, image_, rowsPerChunk, memoryLimit);
    return ChunkedRows(*source_, image_, bmp::PixelData{.offset = offset_}, rowsPerChunk, memoryLimit);
  }

  // Bytes of memory held.
  std::uint64_t Held() const { return std::uint64_t{rowsPerChunk_} * image_.stride; }

  // Makes the chunk that holds displayed row y the one held.
  void Load(std::int32_t y) {
    const auto first = static_cast<std::int32_t>(static_cast<std::size_t>(y) / rowsPerChunk_ * rowsPerChunk_);
    if (first == first_ && count_ != 0) return;
    first_ = first;
    count_ = static_cast<std::int32_t>(std::min<std::size_t>(rowsPerChunk_, static_cast<std::size_t>(image_.height - first)));
    firstStored_ = std::min(image_.StoredRow(first_), image_.StoredRow(first_ + count_ - 1));
    bytes_ = buffer_.get();
    if (runs_ != nullptr) {
      runs_->Decode(firstStored_, static_cast<std::size_t>(count_), bytes_);
      return;
    }
    const std::size_t want = static_cast<std::size_t>(count_) * image_.stride;
    const std::size_t got = source_->ReadAt(bytes_, want, offset_ + std::uint64_t{firstStored_} * image_.stride);
    // Pixel data cut short: the missing bytes are zero (palette index 0, or black).
    if (got < want) std::memset(bytes_ + got, 0, want - got);
  }

  // Displayed row y, loading its chunk where needed.
  std::uint8_t* Row(std::int32_t y) {
    Load(y);
    return bytes_ + (image_.StoredRow(y) - firstStored_) * image_.stride;
  }

  std::int32_t First() const { return first_; }
  std::int32_t Count() const { return count_; }
  std::size_t FirstStored() const { return firstStored_; }
  std::uint8_t* Bytes() const { return bytes_; }

 private:
  PositionedSource* source_ = nullptr;  // null: the rows are decoded
  const bmp::RleRows* runs_ = nullptr;  // not null: the rows are decoded
  const Image& image_;
  std::uint64_t offset_ = 0;  // of stored row 0 in the source
  std::size_t rowsPerChunk_;
  PixelBuffer buffer_;
  std::uint8_t* bytes_ = nullptr;  // of the chunk held
  std::int32_t first_ = 0;
  std::int32_t count_ = 0;
  std::size_t firstStored_ = 0;
};

// The rows PlanGrid reads: the walk, and the look over the whole image (which only an
// indexed image takes, where its colour table is short or full) on a chunk of its own, set
// aside when first read or ahead of time by Reserve.
class PlanningRows final : public UnmarkedRows {
 public:
  PlanningRows(ChunkedRows& walk, std::size_t scanRowsPerChunk, std::uint64_t scanMemoryLimit)
      : walk_(walk), scanRows_(scanRowsPerChunk), scanLimit_(scanMemoryLimit) {}
  const std::uint8_t* Row(std::int32_t y) override { return walk_.Row(y); }
  const std::uint8_t* ScanRow(std::int32_t y) override {
    Reserve();
    return scan_->Row(y);
  }
  void Reserve() {
    if (!scan_) scan_ = std::make_unique<ChunkedRows>(walk_.Another(scanRows_, scanLimit_));
  }

 private:
  ChunkedRows& walk_;
  std::size_t scanRows_;
  std::uint64_t scanLimit_;
  std::unique_ptr<ChunkedRows> scan_;
};

}  // namespace tramelka
