#pragma once
// The grid pass: every pixel on a row or column whose index is a multiple of 8 (counted
// from the top-left pixel as displayed) has each channel moved 30 % toward 255.
//
// What marking an image takes is decided once, from the unmarked image (PlanGrid): whether
// it is marked in its own format or must become 24-bit, and for an indexed image the
// grown palette and the index each grid index maps to. One row routine (MarkRow) then
// marks rows by that plan, a chunk of rows at a time as the job writes the marked file
// (StreamedMarking).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "grid/RowNotification.h"
#include "image/Image.h"
#include "image/RowColours.h"

namespace tramelka {

inline constexpr std::int32_t kGridSpacing = 8;

// trunc(0.3 * 255 + 0.7 * c), which is (765 + 7c) div 10 for every channel value.
constexpr std::uint8_t LightenChannel(std::uint8_t c) {
  return static_cast<std::uint8_t>((765 + 7 * static_cast<unsigned>(c)) / 10);
}

struct GridPlan {
  // Where the marked pixels go: the image's own format (an indexed image's lightened
  // colours added to its table, or given entries no pixel shows where the table is full);
  // for an indexed image whose table has no room for the lightened colours its grid needs
  // even so, the next indexed depth whose table holds them (1 or 2 bits to 4, 4 to 8:
  // every index and every entry a pixel shows kept, rows re-packed by PromoteRow); 24 bits
  // per pixel where not even 256 entries hold them.
  enum class Output { InPlace, Promoted, As24Bit };
  // How a row is marked, the fastest way the output format allows.
  enum class Pass {
    Bytes,    // 24 bits, or 32 with byte-aligned 8-bit channels: colour bytes via a table
    Indexed,  // grid indices through indexMap
    Table16,  // 16 bits, on enough grid pixels to pay for it: one table over every value
    Direct,   // any other masks, and 16 bits on fewer grid pixels: colour by colour
  };

  Output output = Output::InPlace;
  Pass pass = Pass::Bytes;
  PixelFormat format;  // the format MarkRow is given rows in
  int sourceBits = 0;  // Promoted: the bits per pixel of the unmarked rows
  int bytesPerPixel = 3;
  std::array<int, 3> channelBytes{0, 1, 2};
  // Indexed, in place: the palette with the colours the grid adds, and for each index on
  // a grid pixel the index of its lightened colour (-1 for an index the grid never shows).
  std::vector<RGBQuad> palette;
  std::array<std::int16_t, 256> indexMap{};
  // Indexed: each byte of indices at the plan's depth with every index taken through
  // indexMap, so that a grid row is marked a byte at a time; and with its first index
  // alone taken through it, which at every depth is the one of the grid columns a byte
  // holds.
  std::array<std::uint8_t, 256> byteMap{};
  std::array<std::uint8_t, 256> firstMap{};
  std::vector<std::uint16_t> table16;
};

// The rows of an unmarked image as displayed, in its stored format, for planning its grid.
// Two cursors: a look over the whole image (ScanRow) leaves the row being planned (Row) where
// it is. A row pointer stays valid until the next call of the same function.
class UnmarkedRows {
 public:
  virtual ~UnmarkedRows() = default;
  virtual const std::uint8_t* Row(std::int32_t y) = 0;
  virtual const std::uint8_t* ScanRow(std::int32_t y) = 0;
};

// The plan for marking an image of this size, format and colour table (its pixels, if it
// holds any, are not used): `rows` gives its rows, which only an indexed image reads, top
// to bottom; then at most once more for a colour table shorter than its depth allows, and
// at most once more for a table that is full and must give entries no pixel shows to the
// grid's colours. The walk stops at the row after which no index the rest may show lacks
// its target.
GridPlan PlanGrid(const Image& unmarked, UnmarkedRows& rows);

// Promoted: re-packs an unmarked row (`width` indices at plan.sourceBits) at the plan's
// depth into `to`, zero padding up to `stride` bytes. Each pixel keeps its index.
void PromoteRow(const GridPlan& plan, const std::uint8_t* from, std::uint8_t* to, std::size_t stride,
                std::int32_t width);

// The headers (no pixels) of the marked image: the unmarked image's, with the plan's
// format, row stride and (for an indexed one) grown palette. What the marked file holds
// is decided by these, through the writer's SaveLayout.
Image MarkedHeaders(const Image& unmarked, const GridPlan& plan);

// Marks the grid pixels of row y (as displayed), `width` pixels held in `row` in the
// plan's format.
void MarkRow(const GridPlan& plan, std::uint8_t* row, std::int32_t y, std::int32_t width);

// Marks the rows of an unmarked image by its plan one at a time, each in the marked
// image's format (MarkedHeaders): what the job's marking and the already-marked check do
// to every row.
class RowMarker {
 public:
  RowMarker(const Image& unmarked, const GridPlan& plan);
  // The plan re-encodes the image (24-bit, or a larger indexed depth): a marked row needs a
  // place of its own. Else a row is marked where it is.
  bool Reencodes() const { return plan_.output != GridPlan::Output::InPlace; }
  // Marks displayed row y, `from` in the unmarked format: into `to`, `stride` bytes of the
  // marked format with zero padding, where Reencodes(); else in `from`. Gives the marked row.
  std::uint8_t* Mark(std::uint8_t* from, std::uint8_t* to, std::size_t stride, std::int32_t y) const;

 private:
  const GridPlan& plan_;
  const std::int32_t width_;
  std::optional<RowTo24Bit> to24Bit_;
};

}  // namespace tramelka
