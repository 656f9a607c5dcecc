#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdlib>
#include <memory>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "reference/DrawGrid.h"
#include "grid/StreamedMarking.h"
#include "core/ByteStream.h"
#include "support/BmpBuilder.h"

namespace tramelka {
namespace {

using test::BmpBuilder;
using test::BmpRgb;

TBitmap Load(const std::vector<std::uint8_t>& bytes) {
  TBitmap b;
  MemorySource src(bytes);
  b.LoadFromStream(src);
  return b;
}

bool IsGrid(int x, int y) { return x % 8 == 0 || y % 8 == 0; }

TEST(mapping, matches_the_floating_point_rule_for_every_channel_value) {
  const double w = 0.7;
  std::set<int> distinct;
  for (int c = 0; c < 256; ++c) {
    const double exact = (1.0 - w) * 255.0 + w * static_cast<double>(c);
    const auto expected = static_cast<std::uint8_t>(static_cast<int>(exact));
    ASSERT_EQ(LightenChannel(static_cast<std::uint8_t>(c)), expected) << "c=" << c;
    ASSERT_GE(LightenChannel(static_cast<std::uint8_t>(c)), c) << "never darkens";
    distinct.insert(LightenChannel(static_cast<std::uint8_t>(c)));
  }
  EXPECT_EQ(distinct.size(), 180u);
}

struct MappingRow {
  int in, out;
};
class mapping_table : public ::testing::TestWithParam<MappingRow> {};
TEST_P(mapping_table, gives_the_documented_value) {
  EXPECT_EQ(LightenChannel(static_cast<std::uint8_t>(GetParam().in)), GetParam().out);
}
INSTANTIATE_TEST_SUITE_P(, mapping_table,
                         ::testing::Values(MappingRow{0, 76}, MappingRow{1, 77}, MappingRow{2, 77},
                                           MappingRow{5, 80}, MappingRow{10, 83}, MappingRow{127, 165},
                                           MappingRow{128, 166}, MappingRow{200, 216},
                                           MappingRow{251, 252}, MappingRow{252, 252},
                                           MappingRow{254, 254}, MappingRow{255, 255}),
                         [](const auto& row) { return "channel_" + std::to_string(row.param.in); });

struct SizeRow {
  const char* name;
  int width, height;
  int gridPixels;
};
class pass : public ::testing::TestWithParam<SizeRow> {};

// Black 24-bit images: exactly the grid pixels turn (76, 76, 76), crossings included,
// and the row notification sees every row once, in order.
TEST_P(pass, lightens_exactly_the_grid_pixels_once_and_reports_every_row) {
  const SizeRow& row = GetParam();
  TBitmap b = TBitmap::Create(row.width, row.height, PixelFormat{});
  std::vector<std::int32_t> rows;
  DrawGrid(b, [&](std::int32_t y) { rows.push_back(y); });

  std::vector<std::int32_t> expected;
  for (int y = 0; y < row.height; ++y) expected.push_back(y);
  EXPECT_EQ(rows, expected);

  int lit = 0;
  for (int y = 0; y < row.height; ++y)
    for (int x = 0; x < row.width; ++x) {
      const TColor c = b.Pixel(x, y);
      if (IsGrid(x, y)) {
        ASSERT_EQ(c, ColorOf(76, 76, 76)) << x << "," << y;
        ++lit;
      } else {
        ASSERT_EQ(c, ColorOf(0, 0, 0)) << x << "," << y;
      }
    }
  EXPECT_EQ(lit, row.gridPixels);
}
INSTANTIATE_TEST_SUITE_P(, pass,
                         ::testing::Values(SizeRow{"height0", 0, 0, 0}, SizeRow{"width0_height5", 0, 5, 0},
                                           SizeRow{"one_by_one", 1, 1, 1}, SizeRow{"eight", 8, 8, 15},
                                           SizeRow{"nine", 9, 9, 32}, SizeRow{"vga", 640, 480, 72000},
                                           SizeRow{"tall_thin", 3, 17, 3 * 3 + 14}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(pass, error_from_the_row_notification_ends_the_pass_with_earlier_rows_marked) {
  TBitmap b = TBitmap::Create(4, 20, PixelFormat{});
  struct Stop {};
  EXPECT_THROW(DrawGrid(b, [](std::int32_t y) {
                 if (y == 9) throw Stop{};
               }),
               Stop);
  EXPECT_EQ(b.Pixel(1, 8), ColorOf(76, 76, 76));   // row 8 was done
  EXPECT_EQ(b.Pixel(0, 9), ColorOf(0, 0, 0));      // row 9 was not started
  EXPECT_EQ(b.Pixel(0, 16), ColorOf(0, 0, 0));
}

TEST_F(pass, top_down_and_bottom_up_files_get_the_same_grid_as_displayed) {
  auto picture = [](int x, int y) { return BmpBuilder::Rgb24(ColorOf(static_cast<std::uint8_t>(x * 20), static_cast<std::uint8_t>(y * 10), 7)); };
  TBitmap up = Load(BmpBuilder{.width = 11, .height = 13, .bpp = 24, .pixel = picture}.bytes());
  TBitmap down = Load(BmpBuilder{.width = 11, .height = 13, .bpp = 24, .topDown = true, .pixel = picture}.bytes());
  DrawGrid(up, {});
  DrawGrid(down, {});
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 11; ++x) {
      ASSERT_EQ(up.Pixel(x, y), down.Pixel(x, y));
      const TColor orig = ColorOf(static_cast<std::uint8_t>(x * 20), static_cast<std::uint8_t>(y * 10), 7);
      const TColor want = IsGrid(x, y) ? ColorOf(LightenChannel(RedOf(orig)), LightenChannel(GreenOf(orig)), LightenChannel(7)) : orig;
      ASSERT_EQ(up.Pixel(x, y), want) << x << "," << y;
    }
}

// A channel of `levels` values nearest to `share` of full scale, found by trying every
// candidate: a reference worked out apart from the bitmap's own channel code.
int NearestBySearch(double share, int levels) {
  int best = 0;
  for (int k = 1; k < levels; ++k)
    if (std::abs(k / double(levels - 1) - share) < std::abs(best / double(levels - 1) - share)) best = k;
  return best;
}

// The stored value of a grid pixel once marked, by that reference: each colour channel
// shows the 8-bit value nearest to its share of full scale, and takes the channel value
// nearest to that value lightened. Alpha and unused bits stay.
std::uint32_t MarkedBySearch(std::uint32_t value, const PixelFormat& f) {
  for (const ChannelMask* c : {&f.red, &f.green, &f.blue}) {
    const int levels = static_cast<int>((std::uint64_t{c->mask} >> c->shift) + 1);
    const int before = static_cast<int>((value & c->mask) >> c->shift);
    const int shown = NearestBySearch(before / double(levels - 1), 256);
    const int want = NearestBySearch(LightenChannel(static_cast<std::uint8_t>(shown)) / 255.0, levels);
    value = (value & ~c->mask) | (static_cast<std::uint32_t>(want) << c->shift);
  }
  return value;
}

// Every direct-colour format stores, pixel by pixel, the value that reference gives: the
// fast paths are only faster, never different.
struct FormatRow {
  const char* name;
  BmpBuilder file;
};
class fast_path : public ::testing::TestWithParam<FormatRow> {};

std::uint32_t Noise(int x, int y) {
  std::uint32_t v = static_cast<std::uint32_t>(x * 7919 + y * 104729 + 12345);
  v ^= v << 13;
  v ^= v >> 17;
  v ^= v << 5;
  return v;
}

TEST_P(fast_path, equals_a_pixel_by_pixel_canvas_pass) {
  const auto bytes = GetParam().file.bytes();
  TBitmap fast = Load(bytes);
  const TBitmap original = Load(bytes);
  DrawGrid(fast, {});
  const PixelFormat& f = original.Format();
  ASSERT_FALSE(f.Indexed());
  const int n = f.bitsPerPixel / 8;
  const auto value = [n](const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= std::uint32_t{p[i]} << (8 * i);
    return v;
  };
  for (int y = 0; y < original.Height(); ++y)
    for (int x = 0; x < original.Width(); ++x) {
      const std::uint32_t before = value(original.ScanLine(y) + x * n);
      const std::uint32_t want = IsGrid(x, y) ? MarkedBySearch(before, f) : before;
      ASSERT_EQ(value(fast.ScanLine(y) + x * n), want) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , fast_path,
    ::testing::Values(
        FormatRow{"rgb24", {.width = 19, .height = 18, .bpp = 24, .pixel = Noise}},
        FormatRow{"rgb32", {.width = 19, .height = 18, .bpp = 32, .pixel = Noise}},
        FormatRow{"rgb32_bitfields_odd_order",
                  {.width = 19, .height = 18, .bpp = 32, .compression = 3,
                   .masks = {0xFF000000, 0xFF0, 0xFF0000}, .pixel = Noise}},
        FormatRow{"rgba32_alpha_kept",
                  {.width = 17, .height = 9, .bpp = 32, .headerSize = 108,
                   .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, .pixel = Noise}},
        FormatRow{"rgb32_10_10_10",
                  {.width = 17, .height = 9, .bpp = 32, .compression = 3,
                   .masks = {0x3FF00000, 0xFFC00, 0x3FF}, .pixel = Noise}},
        FormatRow{"rgb16_555", {.width = 17, .height = 10, .bpp = 16, .pixel = Noise}},
        FormatRow{"rgb16_565",
                  {.width = 17, .height = 10, .bpp = 16, .compression = 3,
                   .masks = {0xF800, 0x7E0, 0x1F}, .pixel = Noise}},
        FormatRow{"rgba16_4444",
                  {.width = 17, .height = 10, .bpp = 16, .headerSize = 108, .compression = 3,
                   .masks = {0xF00, 0xF0, 0xF, 0xF000}, .pixel = Noise}}),
    [](const auto& info) { return std::string(info.param.name); });

// 16-bit pixels against a reference worked out apart from the bitmap's own channel code:
// a channel of n bits shows the 8-bit value nearest to its share of full scale, and the
// marked pixel stores the channel value nearest to the lightened colour, each found by
// trying every candidate. One grid row holds every 16-bit value once: enough grid pixels
// for the pass through one table of every value (the fast_path rows above are few enough
// to be marked colour by colour).
struct Row16 {
  const char* name;
  std::array<std::uint32_t, 4> masks;  // red, green, blue, alpha
};
class sixteen_bit : public ::testing::TestWithParam<Row16> {};

TEST_P(sixteen_bit, every_value_stores_the_nearest_channel_value_to_its_lightened_colour) {
  const Row16& row = GetParam();
  BmpBuilder file{.width = 65536, .height = 1, .bpp = 16, .headerSize = 108, .compression = 3,
                  .masks = {row.masks[0], row.masks[1], row.masks[2], row.masks[3]},
                  .pixel = [](int x, int) { return static_cast<std::uint32_t>(x); }};
  TBitmap b = Load(file.bytes());
  ASSERT_EQ(b.Format().bitsPerPixel, 16);
  ASSERT_EQ(PlanGrid(b).pass, GridPlan::Pass::Table16);
  DrawGrid(b, {});
  const std::uint8_t* marked = b.ScanLine(0);
  for (std::uint32_t v = 0; v < 65536; ++v) {
    const std::uint32_t got = std::uint32_t{marked[2 * v]} | (std::uint32_t{marked[2 * v + 1]} << 8);
    std::uint32_t colourBits = 0;
    for (int c = 0; c < 3; ++c) {
      const std::uint32_t mask = row.masks[static_cast<std::size_t>(c)];
      colourBits |= mask;
      const int shift = std::countr_zero(mask);
      const int levels = static_cast<int>((mask >> shift) + 1);
      const int before = static_cast<int>((v & mask) >> shift);
      const int shown = NearestBySearch(before / double(levels - 1), 256);
      const int want = NearestBySearch(LightenChannel(static_cast<std::uint8_t>(shown)) / 255.0, levels);
      ASSERT_EQ(static_cast<int>((got & mask) >> shift), want) << row.name << " value " << v << " channel " << c;
    }
    ASSERT_EQ(got & ~colourBits & 0xFFFFu, v & ~colourBits) << "alpha and unused bits stay, value " << v;
  }
}
INSTANTIATE_TEST_SUITE_P(, sixteen_bit,
                         ::testing::Values(Row16{"rgb555", {0x7C00, 0x3E0, 0x1F, 0}},
                                           Row16{"rgb565", {0xF800, 0x7E0, 0x1F, 0}},
                                           Row16{"argb4444", {0xF00, 0xF0, 0xF, 0xF000}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Indexed images show the exact lightened colour: it is added to the palette where the
// palette has room, or takes an entry no pixel shows where it is full, else the image goes
// to the next indexed depth whose table holds it, and to 24-bit only where 256 entries do
// not.
struct IndexedRow {
  const char* name;
  BmpBuilder file;
  int bppAfter;
};
class indexed : public ::testing::TestWithParam<IndexedRow> {};

TEST_P(indexed, shows_exact_lightened_colours) {
  const auto bytes = GetParam().file.bytes();
  TBitmap b = Load(bytes);
  const TBitmap original = Load(bytes);
  const GridPlan::Output output = PlanGrid(original).output;
  EXPECT_EQ(output == GridPlan::Output::As24Bit, GetParam().bppAfter == 24 && original.Format().bitsPerPixel != 24);
  EXPECT_EQ(output == GridPlan::Output::Promoted,
            GetParam().bppAfter != 24 && GetParam().bppAfter != original.Format().bitsPerPixel);
  DrawGrid(b, {});
  EXPECT_EQ(b.Format().bitsPerPixel, GetParam().bppAfter);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const TColor o = original.Pixel(x, y);
      const TColor want = IsGrid(x, y) ? ColorOf(LightenChannel(RedOf(o)), LightenChannel(GreenOf(o)), LightenChannel(BlueOf(o))) : o;
      ASSERT_EQ(b.Pixel(x, y), want) << x << "," << y;
    }
}

// The job's marking (the rows read and marked chunk by chunk as the file is written)
// shows the picture DrawGrid shows, with the same notifications, in the very file
// DrawGrid and a save give.
TEST_P(indexed, marking_while_writing_shows_what_draw_grid_shows) {
  const auto bytes = GetParam().file.bytes();
  TBitmap drawn = Load(bytes);
  std::vector<std::int32_t> drawnRows, writtenRows;
  DrawGrid(drawn, [&](std::int32_t y) { drawnRows.push_back(y); });
  MemorySink expected;
  drawn.SaveToStream(expected);

  MemorySource source(bytes);
  StreamedMarking marking(source);
  MemorySink written;
  marking.Write(written, [&](std::int32_t y) { writtenRows.push_back(y); });
  EXPECT_EQ(writtenRows, drawnRows);
  const TBitmap marked = Load(written.Bytes());
  EXPECT_EQ(marked.Format().bitsPerPixel, GetParam().bppAfter);
  for (int y = 0; y < drawn.Height(); ++y)
    for (int x = 0; x < drawn.Width(); ++x) ASSERT_EQ(marked.Pixel(x, y), drawn.Pixel(x, y)) << x << "," << y;
  EXPECT_EQ(written.Bytes(), expected.Bytes());
}

std::vector<BmpRgb> FullPalette() {
  std::vector<BmpRgb> p(256);
  for (unsigned i = 0; i < 256; ++i)
    p[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i / 2), static_cast<std::uint8_t>(i * 7 / 8)};
  return p;
}

std::vector<BmpRgb> FewColours() { return {{0, 0, 0}, {255, 0, 0}, {10, 200, 30}, {255, 255, 255}}; }

INSTANTIATE_TEST_SUITE_P(
    , indexed,
    ::testing::Values(
        // 4 colours of 256: room to spare.
        IndexedRow{"pal8_room", {.width = 21, .height = 17, .bpp = 8, .palette = FewColours(),
                                 .pixel = [](int x, int y) { return std::uint32_t((x + y) % 4); }}, 8},
        // A full 256-entry palette of colours whose lightened forms are not in it: 24-bit.
        IndexedRow{"pal8_full", {.width = 21, .height = 17, .bpp = 8, .palette = FullPalette(),
                                 .pixel = [](int x, int y) { return std::uint32_t((x * 13 + y) % 256); }}, 24},
        // The same, stored top row first.
        IndexedRow{"pal8_full_top_down", {.width = 21, .height = 17, .bpp = 8, .topDown = true,
                                          .palette = FullPalette(),
                                          .pixel = [](int x, int y) { return std::uint32_t((x * 13 + y) % 256); }}, 24},
        // Room for a few colours: the palette fills up, and the entries no pixel shows
        // take the rest.
        IndexedRow{"pal8_runs_out_after_some_rows",
                   {.width = 9, .height = 12, .bpp = 8,
                    .palette = [] { auto p = FullPalette(); p.resize(240); return p; }(),
                    .pixel = [](int x, int y) { return std::uint32_t((x * 13 + y) % 240); }}, 8},
        // The same with every entry shown: the first rows are marked through the palette
        // before it runs out and the rest go 24-bit.
        IndexedRow{"pal8_runs_out_every_entry_shown",
                   {.width = 20, .height = 12, .bpp = 8,
                    .palette = [] { auto p = FullPalette(); p.resize(240); return p; }(),
                    .pixel = [](int x, int y) { return std::uint32_t((x + 20 * y) % 240); }}, 24},
        // A full grey ramp already holds every lightened grey: it stays 8-bit.
        IndexedRow{"pal8_full_grey_ramp", {.width = 21, .height = 17, .bpp = 8,
                                 .pixel = [](int x, int y) { return std::uint32_t((x * 13 + y) % 256); }}, 8},
        // Black and white in a 1-bit palette: no room, so 4-bit with the lightened black.
        IndexedRow{"pal1", {.width = 20, .height = 9, .bpp = 1,
                            .palette = {{0, 0, 0}, {255, 255, 255}},
                            .pixel = [](int x, int y) { return std::uint32_t((x ^ y) & 1); }}, 4},
        // 4-bit with 3 colours used, one of them white (which stays white).
        IndexedRow{"pal4_room", {.width = 19, .height = 11, .bpp = 4,
                                 .palette = {{0, 0, 0}, {255, 255, 255}, {0, 0, 255}},
                                 .pixel = [](int x, int y) { return std::uint32_t((x + 2 * y) % 3); }}, 4},
        // Indices past a short palette show black and must keep showing black when the
        // palette grows.
        IndexedRow{"pal8_index_past_palette",
                   {.width = 17, .height = 9, .bpp = 8, .palette = {{200, 100, 50}, {1, 2, 3}},
                    .pixel = [](int x, int y) { return std::uint32_t((x + y) % 5); }}, 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(pass, run_twice_lightens_twice) {
  TBitmap b = TBitmap::Create(1, 1, PixelFormat{});
  DrawGrid(b, {});
  DrawGrid(b, {});
  EXPECT_EQ(b.Pixel(0, 0), ColorOf(129, 129, 129));
}

// ---- The widest rows a file may declare -----------------------------------------------

// One row of zeros for every row: pages only read are never given memory, so a row of
// 2 GiB costs next to nothing.
class ZeroRows final : public UnmarkedRows {
 public:
  explicit ZeroRows(std::size_t stride) : row_(static_cast<std::uint8_t*>(std::calloc(stride, 1))) {}
  ~ZeroRows() override { std::free(row_); }
  ZeroRows(const ZeroRows&) = delete;
  ZeroRows& operator=(const ZeroRows&) = delete;
  const std::uint8_t* Row(std::int32_t) override { return row_; }
  const std::uint8_t* ScanRow(std::int32_t) override { return row_; }
  bool Allocated() const { return row_ != nullptr; }

 private:
  std::uint8_t* row_;
};

// 2^31 - 1 pixels wide, two rows: the second row steps by 8 columns up to the last grid
// column, 2^31 - 8, where a 32-bit column would wrap. The colour table holds the
// lightened black already, so index 0 maps to index 1 without a look over the image.
Image WidestTwoRows(int bpp) {
  Image image;
  image.width = 0x7FFFFFFF;
  image.height = 2;
  image.format = bmp::PlainFormat(bpp);
  image.palette = {RGBQuad{0, 0, 0, 0}, RGBQuad{76, 76, 76, 0}};
  image.stride = static_cast<std::size_t>(RowStride(static_cast<std::uint64_t>(image.width), bpp));
  return image;
}

TEST(widest_row, is_marked_to_its_last_grid_column_and_not_past_its_end) {
  // 1 bit a pixel: 256 MiB a row, a byte for each grid column off the grid rows. The plan
  // does not depend on the width, so a narrow image with the same colour table gives it.
  const Image image = WidestTwoRows(1);
  Image narrow = WidestTwoRows(1);
  narrow.width = 8;
  narrow.stride = 4;
  ZeroRows rows(narrow.stride);
  const GridPlan plan = PlanGrid(narrow, rows);
  ASSERT_EQ(plan.pass, GridPlan::Pass::Indexed);
  ASSERT_EQ(plan.indexMap[0], 1);
  constexpr std::size_t kGuard = 8;
  const std::unique_ptr<std::uint8_t[]> row(new std::uint8_t[image.stride + kGuard]());
  MarkRow(plan, row.get(), 1, image.width);
  // Each byte holds eight columns, the first of them on the grid and now index 1. A
  // wrapped column stops short or writes before the row: look at the row's last bytes and
  // at one byte every 64 KiB.
  for (std::size_t at = 0; at < image.stride; at += std::size_t{1} << 16) ASSERT_EQ(row[at], 0x80) << "byte " << at;
  for (std::size_t at = image.stride - 16; at < image.stride; ++at) ASSERT_EQ(row[at], 0x80) << "byte " << at;
  EXPECT_EQ(std::count(row.get() + image.stride, row.get() + image.stride + kGuard, std::uint8_t{0}),
            static_cast<std::ptrdiff_t>(kGuard));
}

// A grid row is marked a byte at a time and its last, partial byte pixel by pixel: the
// bits past the width stay as they were. Every pixel is index 0, which the grid takes to
// index 1 (the table holds the lightened black); so would the bits past the width be, were
// they taken for pixels.
struct PaddingRow {
  int bpp;
  std::int32_t width;
  std::vector<std::uint8_t> marked;
};
class grid_row : public ::testing::TestWithParam<PaddingRow> {};

TEST_P(grid_row, leaves_the_bits_past_the_width_as_they_were) {
  const PaddingRow& r = GetParam();
  Image narrow = WidestTwoRows(r.bpp);
  narrow.width = 8;
  narrow.stride = static_cast<std::size_t>(RowStride(8, r.bpp));
  ZeroRows rows(narrow.stride);
  const GridPlan plan = PlanGrid(narrow, rows);
  ASSERT_EQ(plan.pass, GridPlan::Pass::Indexed);
  ASSERT_EQ(plan.indexMap[0], 1);
  std::vector<std::uint8_t> row(4, 0);
  MarkRow(plan, row.data(), 0, r.width);
  EXPECT_EQ(row, r.marked);
}

INSTANTIATE_TEST_SUITE_P(, grid_row,
                         ::testing::Values(PaddingRow{1, 11, {0xFF, 0xE0, 0, 0}}, PaddingRow{2, 5, {0x55, 0x40, 0, 0}},
                                           PaddingRow{4, 3, {0x11, 0x10, 0, 0}}, PaddingRow{8, 3, {1, 1, 1, 0}}),
                         [](const auto& info) { return "pal" + std::to_string(info.param.bpp); });

}  // namespace
}  // namespace tramelka
