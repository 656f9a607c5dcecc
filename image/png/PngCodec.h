#pragma once
// libpng, wrapped once at its edge: its error jump, its limits and its silent defaults are
// set here, and the rest of the program sees a row source it pulls, a row sink it fills and
// our own errors (core/Exceptions.h).
//
// libpng reads and writes the critical chunks (IHDR, PLTE, tRNS with them, IDAT, IEND)
// and nothing else: every ancillary chunk is passed over by its reader and copied by us
// from the file, byte for byte and in its place (CopyChunk), a block at a time, so nothing
// of it is held and nothing is dropped. Rows come and go as the file stores them, with no
// transformation: an interlaced image's rows are those of each pass in turn, at the pass's
// width, which is how an interlaced file is both read and written one row at a time.
//
// The image data of a large plain (not interlaced) image is the one critical part written
// by us, not libpng: its rows are filtered as libpng would filter them and compressed in
// pieces on the machine's cores into one zlib stream (PngCodecPieces.h), written as IDAT
// chunks. The bytes written do not depend on the cores or the timing.
//
// Errors: EReadError where the file ends early or the source fails; EWriteError where the
// sink fails; EOutOfMemory where libpng's memory would pass the limit or is not there;
// EInvalidGraphic (msg::kInvalidPng, libpng's reason after it in the message) for anything
// libpng refuses, a CRC error in any chunk included. A warning of libpng's changes nothing
// it reads, and is not reported.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/ByteStream.h"
#include "image/png/PngChunks.h"

namespace tramelka::png {

struct PaletteEntry {
  std::uint8_t red = 0, green = 0, blue = 0;
  friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

// A tRNS chunk as libpng reads it: an alpha per palette entry (possibly fewer than the
// entries), or the one grey or RGB value that is transparent.
struct Transparency {
  bool present = false;
  std::vector<std::uint8_t> alpha;     // a palette's
  std::array<std::uint16_t, 3> key{};  // grey in [0]; or red, green, blue
};

// The passes of Adam7 as data: where a pass starts and its step, in x and in y.
struct Pass {
  std::uint32_t x0, y0, dx, dy;
};
inline constexpr std::array<Pass, 7> kAdam7{{
    {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};

// The rows of one pass (a plain image has one pass: the whole image) and their width.
struct PassSize {
  std::uint32_t width = 0, height = 0;
};
// The passes a header's image is stored as, in order; passes with no pixels have a zero size.
std::vector<PassSize> Passes(const Header& header);
// Bytes of one stored row `width` pixels wide.
std::uint64_t RowBytes(const Header& header, std::uint32_t width);

class Codec;

class PngReader {
 public:
  // Reads the signature and the chunks before the image data; `layout` is the walk's,
  // which the file has passed. libpng's memory is held to `memoryLimit` bytes.
  PngReader(PositionedSource& source, const Layout& layout, std::uint64_t memoryLimit);
  ~PngReader();
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;

  const Header& Head() const { return header_; }
  const std::vector<PaletteEntry>& Palette() const { return palette_; }
  const Transparency& Trns() const { return trns_; }

  // The next stored row (of the passes in turn where interlaced) into `row`, which must
  // have room for a whole row of the image: libpng fills that much, a pass's row at its start.
  void ReadRow(std::uint8_t* row);
  // After the last row: reads to IEND, whose chunks' CRCs are checked.
  void Finish();

 private:
  std::unique_ptr<Codec> codec_;
  Header header_;
  std::vector<PaletteEntry> palette_;
  Transparency trns_;
};

class PngWriter {
 public:
  // Writes the signature and IHDR; `level` is zlib's compression level for the image data.
  PngWriter(ByteSink& sink, const Header& header, int level, std::uint64_t memoryLimit);
  ~PngWriter();
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;

  // Writes PLTE (where `palette` is not empty) and tRNS (where present): after the chunks
  // that stand before PLTE, before those that stand before the image data.
  void WritePalette(const std::vector<PaletteEntry>& palette, const Transparency& trns);
  // Writes one ancillary chunk: its header, its data in pieces, its CRC.
  void StartChunk(std::uint32_t type, std::uint32_t length);
  void ChunkData(std::span<const std::uint8_t> data);
  void EndChunk();
  // The next stored row (of the passes in turn where interlaced); WritePalette first.
  void WriteRow(const std::uint8_t* row);
  // After the last row and the chunks after the image data: writes IEND.
  void Finish();

 private:
  class Pieces;
  std::unique_ptr<Codec> codec_;
  std::unique_ptr<Pieces> pieces_;  // where the image data is compressed in pieces
  bool paletteWritten_ = false;
};

// Copies an ancillary chunk from `source` to `writer`, a block at a time, checking its CRC
// (EInvalidGraphic where it is wrong, EReadError where the file ends inside it).
void CopyChunk(PositionedSource& source, const Chunk& chunk, PngWriter& writer);
// Reads a chunk that is not copied, for its CRC, with CopyChunk's errors.
void CheckChunk(PositionedSource& source, const Chunk& chunk);


}  // namespace tramelka::png
