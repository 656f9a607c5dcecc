// Indexed images stay indexed: where the colour table has no room for the grid's lightened
// colours, entries no pixel shows take them; where that is not enough either, the file is
// written at the next indexed depth whose table holds them (1 and 2 bits go to 4, 4 to 8),
// and at 24 bits only where 256 entries do not. Each case is marked by the job's streamed
// route and by the whole-image route, which must agree byte for byte, and the result is
// read back by Qt's BMP reader and checked pixel by pixel against the builder's own
// colours: lightened on the grid, untouched elsewhere. A full table that keeps its depth
// keeps the file's size and headers too.

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "grid/DrawGrid.h"
#include "grid/StreamedMarking.h"
#include "reference/Bitmap.h"
#include "core/ByteStream.h"
#include "support/BmpBuilder.h"
#include "support/MarkedWhole.h"

namespace tramelka {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::BmpBuilder;
using test::MarkedWhole;
using test::BmpRgb;

struct DepthCase {
  const char* name;
  BmpBuilder file;
  int bppAfter;
  // The file keeps its size and every header byte (a full table that keeps its depth).
  bool sizeKept = false;
  friend void PrintTo(const DepthCase& row, std::ostream* os) { *os << row.name; }
};

Bytes Streamed(const Bytes& file) {
  MemorySource source(file);
  StreamedMarking marking(source);
  MemorySink sink;
  marking.Write(sink, {});
  EXPECT_EQ(marking.SavedSize(), sink.Bytes().size());
  EXPECT_LE(marking.SmallestSavedSize(), sink.Bytes().size());
  return sink.Bytes();
}


// Colours whose lightened forms are none of them: every grid colour needs a new entry.
std::vector<BmpRgb> Distinct(int n) {
  std::vector<BmpRgb> p;
  for (int i = 0; i < n; ++i)
    p.push_back({static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 3 % 40)});
  return p;
}

std::function<std::uint32_t(int, int)> Cycle(int n) {
  return [n](int x, int y) { return static_cast<std::uint32_t>((x * 5 + y * 3) % n); };
}

// Indices 0 to n - 1 in reading order, over and over: every one of them shows where the
// image has n pixels or more.
std::function<std::uint32_t(int, int)> EveryIndex(int n, int width) {
  return [n, width](int x, int y) { return static_cast<std::uint32_t>((x + y * width) % n); };
}

// Stored 4-bit rows (bottom-up) of `index`, with every bit past the width set: index 15
// where a reader took the padding for pixels.
std::vector<std::uint8_t> Pal4PaddedWithOnes(int width, int height, const std::function<std::uint32_t(int, int)>& index) {
  const std::size_t stride = BmpBuilder::Stride(width, 4);
  std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(height), 0xFF);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t& b = rows[stride * static_cast<std::size_t>(height - 1 - y) + static_cast<std::size_t>(x) / 2];
      const unsigned shift = x % 2 == 0 ? 4 : 0;
      b = static_cast<std::uint8_t>((b & ~(0xFu << shift)) | (index(x, y) << shift));
    }
  return rows;
}

class indexed_depth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(indexed_depth, keeps_every_index_and_marks_the_exact_grid) {
  const BmpBuilder& builder = GetParam().file;
  const Bytes file = builder.bytes();
  const Bytes streamed = Streamed(file);
  ASSERT_EQ(streamed, MarkedWhole(file)) << "the streamed route writes the whole-image route's bytes";

  const bool core = builder.headerSize == 12;
  ASSERT_GT(streamed.size(), 30u);
  const int bpp = streamed[core ? 24 : 28] | (streamed[core ? 25 : 29] << 8);
  EXPECT_EQ(bpp, GetParam().bppAfter);
  if (GetParam().sizeKept) {
    ASSERT_EQ(streamed.size(), file.size());
    const std::size_t headers = 14 + builder.headerSize;
    const auto differ = std::mismatch(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(headers), streamed.begin());
    EXPECT_EQ(differ.first - file.begin(), static_cast<std::ptrdiff_t>(headers)) << "the first header byte that differs";
  }

  // Qt reads no 2-bit file: that one is read here from the layout (40-byte header, full
  // colour table, bottom-up rows).
  const auto shown = [&](int x, int y) -> QRgb {
    const std::size_t at = 14 + 40 + 4 * 4 + BmpBuilder::Stride(builder.width, 2) * static_cast<std::size_t>(builder.height - 1 - y);
    const unsigned index = (streamed.at(at + static_cast<std::size_t>(x) / 4) >> (6 - 2 * (x % 4))) & 3u;
    const std::uint8_t* entry = streamed.data() + 54 + 4 * index;
    return qRgb(entry[2], entry[1], entry[0]);
  };
  QImage qt;
  if (bpp != 2) {
    ASSERT_TRUE(qt.loadFromData(streamed.data(), static_cast<int>(streamed.size()), "BMP"));
    ASSERT_EQ(qt.width(), builder.width);
    ASSERT_EQ(qt.height(), builder.height);
  } else {
    ASSERT_EQ(streamed[46], 4u) << "a full 2-bit table";
  }
  const std::vector<BmpRgb> palette = builder.Colours();
  for (int y = 0; y < builder.height; ++y)
    for (int x = 0; x < builder.width; ++x) {
      const BmpRgb o = palette.at(builder.pixel(x, y));
      const bool grid = x % 8 == 0 || y % 8 == 0;
      const QRgb want = grid ? qRgb(LightenChannel(o.r), LightenChannel(o.g), LightenChannel(o.b)) : qRgb(o.r, o.g, o.b);
      const QRgb got = bpp == 2 ? shown(x, y) : qt.pixel(x, y);
      ASSERT_EQ(got & 0xFFFFFFu, want & 0xFFFFFFu) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , indexed_depth,
    ::testing::Values(
        // Room in the table: the depth stays.
        DepthCase{"pal1_room", {.width = 19, .height = 10, .bpp = 1, .palette = {{0, 0, 0}}, .pixel = Cycle(1)}, 1},
        DepthCase{"pal2_room", {.width = 19, .height = 10, .bpp = 2, .palette = Distinct(2), .pixel = Cycle(2)}, 2},
        DepthCase{"pal2_grid_colours_in_the_table",
                  {.width = 19, .height = 10, .bpp = 2, .palette = {{0, 0, 0}, {76, 76, 76}, {255, 255, 255}, {129, 129, 129}},
                   .pixel = Cycle(3)}, 2},
        DepthCase{"pal4_room", {.width = 19, .height = 10, .bpp = 4, .palette = Distinct(8), .pixel = Cycle(8)}, 4},
        DepthCase{"pal8_room", {.width = 19, .height = 10, .bpp = 8, .palette = Distinct(100), .pixel = Cycle(100)}, 8},
        // Rows below 8 bits are planned a byte at a time: the bits past the width are no
        // pixels (were they, index 15 would fill the table), and a new index beside one
        // that already has its target, always in the second half of a byte, is still seen.
        DepthCase{"pal4_bits_past_the_width_play_no_part",
                  {.width = 3, .height = 9, .bpp = 4, .palette = Distinct(2), .pixels = Pal4PaddedWithOnes(3, 9, Cycle(2)),
                   .pixel = Cycle(2)},
                  4},
        DepthCase{"pal4_new_index_beside_one_with_a_target",
                  {.width = 16, .height = 9, .bpp = 4, .palette = Distinct(2),
                   .pixel = [](int x, int) { return x % 4 == 3 ? 1u : 0u; }},
                  4},
        // No room: the next depth that holds the table and the grid's colours.
        DepthCase{"pal1_black_and_white_to_4",
                  {.width = 37, .height = 17, .bpp = 1, .palette = {{0, 0, 0}, {255, 255, 255}}, .pixel = Cycle(2)}, 4},
        DepthCase{"pal1_top_down_to_4",
                  {.width = 37, .height = 17, .bpp = 1, .topDown = true, .palette = Distinct(2), .pixel = Cycle(2)}, 4},
        DepthCase{"pal1_core_header_to_4",
                  {.width = 37, .height = 17, .bpp = 1, .headerSize = 12, .palette = Distinct(2), .pixel = Cycle(2)}, 4},
        DepthCase{"pal2_full_to_4", {.width = 23, .height = 9, .bpp = 2, .palette = Distinct(4), .pixel = Cycle(4)}, 4},
        DepthCase{"pal4_twelve_colours_to_8",
                  {.width = 41, .height = 19, .bpp = 4, .palette = Distinct(12), .pixel = Cycle(12)}, 8},
        DepthCase{"pal4_full_to_8", {.width = 41, .height = 19, .bpp = 4, .palette = Distinct(16), .pixel = Cycle(16)}, 8},
        // RLE4 with every entry shown: a row of indices 0 to 15 in one absolute run.
        DepthCase{"rle4_full_every_entry_shown_to_8",
                  {.width = 16, .height = 1, .bpp = 4, .compression = 2, .palette = Distinct(16),
                   .pixels = {0, 16, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0, 1},
                   .pixel = EveryIndex(16, 16)},
                  8},
        // A full table with entries no pixel shows: those take the grid's colours, and the
        // depth stays. RLE4 (bottom row 0 1 0 1, top row 2 3 2 3) is written uncompressed at
        // its own depth.
        DepthCase{"rle4_full_unused_entries_stay_4",
                  {.width = 4, .height = 2, .bpp = 4, .compression = 2, .palette = Distinct(16),
                   .pixels = {4, 0x01, 0, 0, 4, 0x23, 0, 1},
                   .pixel = [](int x, int y) { return static_cast<std::uint32_t>(y == 1 ? x % 2 : 2 + x % 2); }},
                  4},
        // Pixels an RLE8 delta skips show index 0, so its entry is not free: bottom row
        // 5 5 then two skipped, top row 7 7 7 7.
        DepthCase{"rle8_skipped_pixels_keep_entry_0",
                  {.width = 4, .height = 2, .bpp = 8, .compression = 1, .palette = Distinct(256),
                   .pixels = {2, 5, 0, 2, 2, 0, 0, 0, 4, 7, 0, 1},
                   .pixel = [](int x, int y) { return y == 0 ? 7u : x < 2 ? 5u : 0u; }},
                  8},
        DepthCase{"pal1_full_second_entry_unused_stays_1",
                  {.width = 9, .height = 9, .bpp = 1, .palette = Distinct(2), .pixel = Cycle(1)}, 1, true},
        DepthCase{"pal2_full_two_shown_stays_2",
                  {.width = 23, .height = 9, .bpp = 2, .palette = Distinct(4), .pixel = Cycle(2)}, 2, true},
        DepthCase{"pal4_full_eight_shown_stays_4",
                  {.width = 41, .height = 19, .bpp = 4, .palette = Distinct(16), .pixel = Cycle(8)}, 4, true},
        DepthCase{"pal8_full_137_shown_stays_8",
                  {.width = 21, .height = 13, .bpp = 8, .palette = Distinct(256), .pixel = Cycle(256)}, 8, true},
        DepthCase{"pal8_full_32_shown_stays_8",
                  {.width = 64, .height = 24, .bpp = 8, .palette = Distinct(256), .pixel = EveryIndex(32, 64)}, 8, true},
        DepthCase{"pal8_full_top_down_stays_8",
                  {.width = 21, .height = 13, .bpp = 8, .topDown = true, .palette = Distinct(256), .pixel = Cycle(40)},
                  8, true},
        // An indexed V5 file's masks are written as zeros whatever it held: these hold zeros.
        DepthCase{"pal8_v5_profile_after_the_pixels_stays_8",
                  {.width = 21, .height = 13, .bpp = 8, .headerSize = 124, .palette = Distinct(256), .masks = {0, 0, 0, 0},
                   .pixel = Cycle(40), .profile = {1, 2, 3, 4, 5}},
                  8, true},
        // A core header's table always holds 1 << bpp entries.
        DepthCase{"pal8_core_header_stays_8",
                  {.width = 21, .height = 13, .bpp = 8, .headerSize = 12, .palette = Distinct(256), .pixel = Cycle(40)},
                  8, true},
        // A short table grows to its depth's size first, then takes the entries no pixel shows.
        DepthCase{"pal8_room_runs_out_then_unused_entries_stay_8",
                  {.width = 21, .height = 13, .bpp = 8, .palette = Distinct(250), .pixel = Cycle(250)}, 8},
        // Too few free entries: they take what they can and the depth grows for the rest,
        // every index kept.
        DepthCase{"pal4_full_four_free_for_twelve_to_8",
                  {.width = 41, .height = 19, .bpp = 4, .palette = Distinct(16), .pixel = Cycle(12)}, 8},
        // A 1-bit table of two, both shown, whose grid needs 2 more: 4 bits.
        DepthCase{"pal1_full_both_shown_to_4",
                  {.width = 9, .height = 9, .bpp = 1, .palette = Distinct(2), .pixel = Cycle(2)}, 4},
        // 256 entries, every one shown, cannot hold more: 24-bit.
        DepthCase{"pal8_full_every_entry_shown_to_24",
                  {.width = 21, .height = 13, .bpp = 8, .palette = Distinct(256), .pixel = EveryIndex(256, 21)}, 24},
        DepthCase{"pal8_room_runs_out_every_entry_shown_to_24",
                  {.width = 21, .height = 13, .bpp = 8, .palette = Distinct(250), .pixel = EveryIndex(250, 21)}, 24}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tramelka
