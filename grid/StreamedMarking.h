#pragma once
// Marking a BMP file a chunk of rows at a time, so that memory stays at a few chunks (of
// about 1 MiB for the job) whatever the image's size; the job's one way to write a marked
// file. In two steps: the constructor reads and checks the headers and nothing else, so
// that whatever the headers alone refuse (an invalid file, a marked file past the
// format's 4 GiB, a row past the memory limit) is refused before any pass over the
// pixels; Plan() then sets aside the chunk buffers and, for an indexed image, plans the
// grid from a first read pass over its rows. Write() marks the rows a chunk at a time and
// hands them to the BMP writer. Rows go top row first whatever the file's row order: the
// source is read and the sink written at the offsets of the rows, so a bottom-up file is
// taken from its end backwards.
//
// RLE data streams too, decoded a chunk of rows at a time (bmp::RleRows): its rows have
// no fixed place in the file, so Plan() first passes over the runs once to note where
// every few rows begin, and each chunk is then decoded from the nearest such place; rows
// a delta or an early end skips are index 0, and the marked file is uncompressed. A
// zero-byte file is an empty image: nothing is read past its headers, and nothing written.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/ByteStream.h"
#include "grid/DrawGrid.h"
#include "image/Image.h"
#include "image/bmp/BmpReader.h"
#include "image/bmp/BmpWriter.h"

namespace tramelka {

class ChunkedRows;

class StreamedMarking {
 public:
  // The job's chunk: about 1 MiB of the larger of the rows read and the rows written.
  // Larger chunks bought nothing measurable against a 144 MB copy; smaller ones cost a
  // system call per few rows.
  static constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

  // Reads and checks the headers; nothing past them is read. Errors: those of the BMP
  // reader but the memory limit (pixel memory that overflows 64 bits still raises
  // EOutOfMemory); EReadError when the source fails. `memoryLimit` holds the chunk
  // buffers Plan() and Write() use, together. A chunk holds about `chunkBytes` of rows, at
  // least one row; the bytes written do not depend on it.
  explicit StreamedMarking(PositionedSource& source, std::uint64_t memoryLimit = DefaultPixelMemoryLimit(),
                           std::size_t chunkBytes = kChunkBytes);
  ~StreamedMarking();
  StreamedMarking(const StreamedMarking&) = delete;
  StreamedMarking& operator=(const StreamedMarking&) = delete;

  std::int32_t Height() const { return image_.height; }
  // The least the marked file can take, whatever the plan (0 for an empty image), from the
  // headers alone.
  std::uint64_t SmallestSavedSize() const { return smallest_; }

  // Where even SmallestSavedSize() passes the format's limit, plans nothing and reads no
  // pixel, as for an empty image. Otherwise sets aside the chunk buffers (EOutOfMemory past
  // the limit, before any pixel is read); passes over RLE runs once, to find the rows;
  // reads a profile stored after the pixels; and plans the grid, which for an indexed
  // image reads its rows once, up to where the rest can change the plan no more (and at
  // most once more for a short colour table). Once only.
  void Plan();
  // After Plan(): the size of the marked file Write writes, or where nothing was planned,
  // SmallestSavedSize(). Where it passes the format's limit, the caller must refuse the
  // image.
  std::uint64_t SavedSize() const { return layout_.size; }

  // Plans first where Plan() has not been called; the marked file must fit the format
  // (SavedSize() within 4 GiB - 1, else std::length_error). Writes the marked file to
  // `sink` through the BMP writer. `onRow` is told each row as displayed, 0 to Height - 1,
  // before it is marked. Once only: the rows are marked where they are held.
  void Write(PositionedSink& sink, const RowNotification& onRow);

 private:
  class MarkedRows;

  // Rows in a chunk of rows `stride` bytes long.
  std::size_t RowsInChunk(std::size_t stride) const;

  PositionedSource& source_;
  const std::uint64_t memoryLimit_;
  const std::size_t chunkBytes_;
  bmp::PixelData where_;
  Image image_;   // headers, colour table and profile; no pixels
  Image marked_;  // the marked file's headers
  bool planned_ = false;
  std::uint64_t smallest_ = 0;
  GridPlan plan_;
  bmp::SavedLayout layout_;
  std::unique_ptr<bmp::RleRows> runs_;  // RLE data
  std::unique_ptr<ChunkedRows> rows_;
  PixelBuffer converted_;  // a chunk of rows, where the plan re-stores the image
};

}  // namespace tramelka
