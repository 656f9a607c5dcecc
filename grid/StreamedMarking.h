#pragma once
// Marking a BMP file a few rows at a time, so that memory stays at a few chunks of about
// 1 MiB whatever the image's size. The headers are read and checked first; an indexed
// image's grid is planned from a first read pass over its rows; then rows are read, marked
// and written a chunk at a time. Rows go top row first whatever the file's row order: the
// source is read and the sink written at the offsets of the rows, so a bottom-up file is
// taken from its end backwards. The bytes written are those DrawGrid and a save (or
// SaveMarkedAs24Bit) write for the whole image.
//
// RLE data does not stream: its rows have no fixed place in the file, and a delta can
// skip rows. Such a file (and an empty one) takes the whole-image route (Streams() false).

#include <cstdint>
#include <memory>

#include "grid/DrawGrid.h"
#include "platform/BmpReader.h"
#include "platform/BmpWriter.h"
#include "platform/ByteStream.h"
#include "platform/Image.h"

namespace tramelka {

class StreamedMarking {
 public:
  // Reads and checks the headers, and where the file streams, plans the grid and sets aside
  // the chunk buffers. Errors: those of the BMP reader but the memory limit, which holds
  // only for one chunk of rows (EOutOfMemory); EReadError when the source fails.
  // With `stream` false only the headers are read (Streams() is then false).
  explicit StreamedMarking(PositionedSource& source, bool stream = true);
  ~StreamedMarking();
  StreamedMarking(const StreamedMarking&) = delete;
  StreamedMarking& operator=(const StreamedMarking&) = delete;

  bool Streams() const { return streams_; }
  std::int32_t Height() const { return image_.height; }
  // The size of the marked file Write writes.
  std::uint64_t SavedSize() const { return layout_.size; }
  // The least the marked file can take, whatever the plan (0 for an empty image): where
  // this passes the format's limit, the image is refused before its pixels are read.
  std::uint64_t SmallestSavedSize() const { return smallest_; }

  // Writes the marked file to `sink` through WriteAt: the rows a chunk at a time, then a
  // profile after them, then the headers. `onRow` is told each row as displayed, 0 to
  // Height - 1, before it is marked. Once only: the rows are marked where they are held.
  void Write(PositionedSink& sink, const RowNotification& onRow);

  class ChunkedRows;

 private:
  bmp::PixelData where_;
  Image image_;  // headers, colour table and profile; no pixels
  bool streams_ = false;
  std::uint64_t smallest_ = 0;
  GridPlan plan_;
  bmp::SavedLayout layout_;
  std::unique_ptr<ChunkedRows> rows_;
  PixelBuffer converted_;  // a chunk of 24-bit rows, where the plan makes the image 24-bit
};

}  // namespace tramelka
