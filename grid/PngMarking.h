#pragma once
// Marking a PNG file a row at a time, in constant memory: the rows are read through libpng,
// marked and written through it, pass by pass for an interlaced file (a pixel's place on
// the grid depends only on its x and y, so each pass's row is marked as it comes).
//
// What the marked file keeps (PngPlan): its colour type and depth where the marked colours
// fit. Truecolour and grey at 8 and 16 bits stay as they are, each colour channel moved
// 30 % toward white ((765 + 7c) div 10 at 8 bits, (196605 + 7c) div 10 at 16), alpha
// never changed. A palette stays a palette: the lightened colours of the entries on the
// grid (compared with their alpha) are found among the entries, or take entries no pixel
// uses (never the one bKGD names), or are appended, the depth going up 1 -> 2 -> 4 -> 8 as
// needed; tRNS grows only as far as the entries with alpha reach, and a fully transparent
// entry maps to itself. Only where 256 entries cannot
// hold them does it become RGB (RGBA where an entry is not opaque). Grey at 1, 2 and 4
// bits goes to the smallest exact form: a palette of its levels and their lightened ones
// where that takes fewer than 8 bits, else 8-bit grey (its transparent level made 8-bit
// too, unless a lightened level would be that, where the 8-bit palette stays). A pixel of a grey or
// RGB image's transparent colour (tRNS) stays as it is, and so transparent; where an opaque
// pixel's lightened colour would be that colour, the image gains an alpha channel instead.
//
// Every ancillary chunk is copied byte for byte in its place, except what the PNG rules
// say must go when the pixels change: unknown chunks that are not safe to copy; hIST where
// the palette changes; bKGD and sBIT where the colour type changes (bKGD stays where only
// an alpha channel is added, its form being the same); tIME is set to the time of marking.
// The image data is compressed at the level class of the input's (PngChunks.h).

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/ByteStream.h"
#include "grid/RowNotification.h"
#include "image/Image.h"
#include "image/png/PngChunks.h"
#include "image/png/PngCodec.h"

namespace tramelka {

// Channel c of a grid pixel in a 16-bit image.
constexpr std::uint16_t LightenChannel16(std::uint16_t c) {
  return static_cast<std::uint16_t>((196605u + 7u * c) / 10u);
}

struct PngPlan {
  enum class Kind {
    Direct,    // truecolour or grey at 8 or 16 bits, in its own format
    AddAlpha,  // the same with an alpha channel added in place of the transparent colour
    Indexed,   // a palette (from a palette, or from grey at 1, 2 or 4 bits)
    ToRgb,     // from indices to RGB or RGBA at 8 bits
    GreyTo8,   // grey at 1, 2 or 4 bits to grey at 8, where a palette would take 8 bits too
  };
  Kind kind = Kind::Direct;
  png::Header in, out;
  // Indexed input: its entries with their alpha (grey levels for low-bit grey).
  std::vector<png::PaletteEntry> entries;
  std::vector<std::uint8_t> alpha;
  // Indexed output: the palette and tRNS written, and for each index of a grid pixel the
  // index it takes (others keep theirs).
  std::vector<png::PaletteEntry> palette;
  png::Transparency trns;
  std::array<std::uint8_t, 256> gridMap{};
  bool paletteChanged = false;
  int level = 6;
};

class PngMarking {
 public:
  // Walks the chunks and reads the header (PngChunks.h, PngCodec.h errors); nothing of the
  // pixels is read.
  explicit PngMarking(PositionedSource& source, std::uint64_t memoryLimit = DefaultPixelMemoryLimit());
  ~PngMarking();
  PngMarking(const PngMarking&) = delete;
  PngMarking& operator=(const PngMarking&) = delete;

  std::int32_t Height() const { return static_cast<std::int32_t>(layout_.header.height); }
  const png::Layout& Layout() const { return layout_; }

  // Plans the marking; an indexed image, or one with a transparent colour, has its rows
  // read once for it. Once only.
  void Plan();
  const PngPlan& GetPlan() const { return plan_; }

  // Plans first where Plan() has not been called; writes the marked file to `sink`. `onRow`
  // is told rows 0 to Height - 1 as they are reached (for an interlaced file, in proportion
  // to the rows of the passes written). `now` is what tIME is set to. Once only.
  void Write(ByteSink& sink, const RowNotification& onRow,
             std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

 private:
  // The palette index a palette image's bKGD names, if it has one.
  std::optional<std::uint8_t> BackgroundIndex();

  PositionedSource& source_;
  const std::uint64_t memoryLimit_;
  png::Layout layout_;
  PngPlan plan_;
  bool planned_ = false;
};

// Marks one stored row of pass `pass` (0 for a plain image), row `r` of it, `width` pixels:
// `from` in the plan's input format, `to` (RowBytes of the output at that width, cleared
// by the caller where the output is indexed) in its output format.
void MarkPngRow(const PngPlan& plan, int pass, std::uint32_t r, std::uint32_t width, const std::uint8_t* from,
                std::uint8_t* to);

// The tRNS chunk the marked file has (none where it has none).
png::Transparency TransparencyOut(const PngPlan& plan);

// A stored row taken to 16-bit RGBA (a palette looked up, a transparent colour given alpha
// 0, 8-bit channels c as 257c), for comparing pixels across formats.
void RowToRgba16(const png::Header& header, const std::vector<png::PaletteEntry>& palette,
                 const png::Transparency& trns, const std::uint8_t* row, std::uint32_t width, std::uint16_t* out);

// True when `marked` holds exactly the pixels that marking `original` gives (decoded: the
// colour type may differ), both read a row at a time; false for anything that cannot be
// read so. Raises nothing.
bool IsMarkedPngOf(PositionedSource& marked, PositionedSource& original);

}  // namespace tramelka
