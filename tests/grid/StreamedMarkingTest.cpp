// The job's streamed marking against the whole-image route: the same bytes for every
// format, header kind, row order and palette case, rows told top to bottom, and each row
// told before the chunk that holds it is written. Headers that declare extreme sizes are
// refused by the headers alone, before any pixel is read.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "grid/DrawGrid.h"
#include "grid/StreamedMarking.h"
#include "reference/ReadBmp.h"
#include "reference/Bitmap.h"
#include "image/bmp/BmpFormat.h"
#include "core/Exceptions.h"
#include "support/BmpBuilder.h"
#include "support/MarkedWhole.h"
#include "support/Raises.h"

namespace tramelka {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::BmpBuilder;
using test::MarkedWhole;


// Noise that repeats nowhere near a chunk's size, so a row put in the wrong place shows.
std::uint32_t Noise(int x, int y) {
  std::uint32_t v = static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u;
  v ^= v >> 13;
  return v * 2246822519u;
}

struct Case {
  const char* name;
  Bytes file;
  friend void PrintTo(const Case& row, std::ostream* os) { *os << row.name; }
};

// RLE data of every command: encoded runs (some past the row's end), absolute runs of odd
// and even lengths with their padding, deltas across a row and down several rows, end of
// line; from a seed, so that each image is its own. `rows` stored rows are written (then
// an end of image, where `endOfImage`), which may be fewer than the image has.
Bytes RleRuns(int width, int rows, bool four, std::uint32_t seed, bool endOfImage = true) {
  Bytes out;
  std::uint32_t state = seed;
  const auto next = [&state](std::uint32_t n) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % n;
  };
  const auto value = [&] { return static_cast<std::uint8_t>(next(256)); };  // two RLE4 indices
  for (int row = 0; row < rows; ++row) {
    if (row > 0 && next(40) == 0) {
      // Down a few rows (and across): they and the rest of this row stay index 0.
      const auto dy = static_cast<std::uint8_t>(1 + next(4));
      out.insert(out.end(), {0, 2, static_cast<std::uint8_t>(next(9)), dy});
      row += dy - 1;
      continue;
    }
    int x = 0;
    while (x < width) {
      const std::uint32_t kind = next(10);
      if (kind < 5) {
        const auto n = static_cast<std::uint8_t>(1 + next(kind == 0 ? 255 : 40));
        out.insert(out.end(), {n, value()});
        x += n;
      } else if (kind < 9) {
        const auto n = static_cast<std::uint8_t>(3 + next(30));
        out.insert(out.end(), {0, n});
        const int bytes = four ? (n + 1) / 2 : n;
        for (int i = 0; i < bytes; ++i) out.push_back(value());
        if (bytes % 2 != 0) out.push_back(0);
        x += n;
      } else {
        const auto dx = static_cast<std::uint8_t>(next(12));
        out.insert(out.end(), {0, 2, dx, 0});
        x += dx;
      }
    }
    out.insert(out.end(), {0, 0});
  }
  if (endOfImage) out.insert(out.end(), {0, 1});
  return out;
}

// RLE data whose last command, an end of line, is taken off.
Bytes WithoutLastEndOfLine(Bytes runs) {
  EXPECT_TRUE(runs.size() >= 2 && runs[runs.size() - 2] == 0 && runs.back() == 0);
  runs.resize(runs.size() - 2);
  return runs;
}

// Each image of several chunks is at least three chunks of about 1 MiB high.
std::vector<Case> Cases() {
  const auto noise = [](std::uint32_t mask) { return [mask](int x, int y) { return Noise(x, y) & mask; }; };
  std::vector<test::BmpRgb> tenGreys;
  for (std::uint8_t i = 0; i < 10; ++i) tenGreys.push_back({static_cast<std::uint8_t>(i * 20), static_cast<std::uint8_t>(i * 20), 7});
  std::vector<test::BmpRgb> full;
  for (int i = 0; i < 256; ++i) full.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(Noise(i, 1)), 9});
  return {
      {"rgb24_bottom_up_several_chunks", BmpBuilder{.width = 4001, .height = 270, .bpp = 24, .pixel = noise(0xFFFFFF)}.bytes()},
      {"rgb24_top_down_several_chunks",
       BmpBuilder{.width = 4001, .height = 270, .bpp = 24, .topDown = true, .pixel = noise(0xFFFFFF)}.bytes()},
      {"rgb24_cut_short_in_the_middle_bottom_up",
       BmpBuilder{.width = 4001, .height = 270, .bpp = 24, .pixel = noise(0xFFFFFF), .cutAt = 54 + 12004 * 150 + 7}.bytes()},
      {"full_palette_becomes_24_bit_bottom_up_several_chunks",
       BmpBuilder{.width = 3001, .height = 400, .bpp = 8, .palette = full, .pixel = noise(0xFF)}.bytes()},
      // Indices past a ten-entry table: the plan looks over the whole image once, from the
      // file, while it walks the rows.
      {"short_palette_with_room_indices_past_it_several_chunks",
       BmpBuilder{.width = 2001, .height = 600, .bpp = 8, .palette = tenGreys,
                  .pixel = [](int x, int y) { return (x + y) % 8 == 0 && y > 300 ? 20u : Noise(x, y) % 10; }}
           .bytes()},
      {"pal4_top_down", BmpBuilder{.width = 37, .height = 21, .bpp = 4, .topDown = true, .pixel = noise(0xF)}.bytes()},
      {"pal1_full_becomes_4_bit",
       BmpBuilder{.width = 45, .height = 17, .bpp = 1, .palette = {{0, 0, 0}, {255, 255, 255}}, .pixel = noise(1)}.bytes()},
      {"pal2", BmpBuilder{.width = 19, .height = 11, .bpp = 2, .pixel = noise(3)}.bytes()},
      {"rgb565_bit_fields",
       BmpBuilder{.width = 33, .height = 18, .bpp = 16, .compression = 3, .masks = {0xF800, 0x7E0, 0x1F}, .pixel = noise(0xFFFF)}
           .bytes()},
      {"rgb555", BmpBuilder{.width = 33, .height = 18, .bpp = 16, .pixel = noise(0xFFFF)}.bytes()},
      {"rgba32_v5_profile_after_the_pixels",
       BmpBuilder{.width = 21, .height = 17, .bpp = 32, .headerSize = 124, .compression = 3,
                  .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, .pixel = noise(0xFFFFFFFF), .profile = {1, 2, 3, 4, 5}}
           .bytes()},
      {"rgb32_v4_odd_masks",
       BmpBuilder{.width = 21, .height = 17, .bpp = 32, .headerSize = 108, .compression = 3,
                  .masks = {0x3FF00000, 0xFFC00, 0x3FF}, .pixel = noise(0xFFFFFFFF)}
           .bytes()},
      {"core_header_pal8", BmpBuilder{.width = 17, .height = 9, .bpp = 8, .headerSize = 12, .pixel = noise(0xFF)}.bytes()},
      {"os2_v2_header_rgb24_gap_before_pixels",
       BmpBuilder{.width = 10, .height = 9, .bpp = 24, .headerSize = 64, .gap = 13, .pixel = noise(0xFFFFFF)}.bytes()},
      // RLE: decoded a chunk of rows at a time, from where the first pass found them.
      {"rle8_full_palette_becomes_24_bit_several_chunks",
       BmpBuilder{.width = 3001, .height = 400, .bpp = 8, .compression = 1, .palette = full,
                  .pixels = RleRuns(3001, 400, false, 1)}.bytes()},
      {"rle8_short_palette_with_room_several_chunks",
       BmpBuilder{.width = 2999, .height = 1200, .bpp = 8, .compression = 1, .palette = tenGreys,
                  .pixels = RleRuns(2999, 1200, false, 2)}.bytes()},
      {"rle4_odd_width_several_chunks",
       BmpBuilder{.width = 4097, .height = 1500, .bpp = 4, .compression = 2, .pixels = RleRuns(4097, 1500, true, 3)}.bytes()},
      {"rle4_short_palette_grows_to_8_bit",
       BmpBuilder{.width = 37, .height = 29, .bpp = 4, .compression = 2, .palette = tenGreys,
                  .pixels = RleRuns(37, 29, true, 4)}.bytes()},
      {"rle8_early_end_of_image", BmpBuilder{.width = 33, .height = 40, .bpp = 8, .compression = 1,
                                             .pixels = RleRuns(33, 17, false, 5)}.bytes()},
      {"rle4_data_ends_without_end_of_image",
       BmpBuilder{.width = 31, .height = 40, .bpp = 4, .compression = 2, .pixels = RleRuns(31, 23, true, 6, false)}.bytes()},
      // The data ends inside stored row 120 (its end of line cut off): the chunks past it
      // are not decoded, the one that starts on it is.
      {"rle8_data_ends_inside_a_row_several_chunks",
       BmpBuilder{.width = 300, .height = 200, .bpp = 8, .compression = 1, .pixels = WithoutLastEndOfLine(RleRuns(300, 121, false, 12, false))}
           .bytes()},
      {"rle8_top_down", BmpBuilder{.width = 21, .height = 19, .bpp = 8, .compression = 1, .topDown = true,
                                   .pixels = RleRuns(21, 19, false, 7)}.bytes()},
      {"rle8_v5_profile_after_the_runs",
       BmpBuilder{.width = 15, .height = 11, .bpp = 8, .headerSize = 124, .compression = 1,
                  .pixels = RleRuns(15, 11, false, 8), .profile = {1, 2, 3, 4, 5}}.bytes()},
      // No end of image and rows left: the runs read on into the profile, which is then
      // not kept.
      {"rle8_v5_runs_read_on_into_the_profile",
       BmpBuilder{.width = 15, .height = 11, .bpp = 8, .headerSize = 124, .compression = 1,
                  .pixels = RleRuns(15, 6, false, 9, false), .profile = {4, 7, 0, 0, 9, 9}}.bytes()},
  };
}

// Each case in the job's chunks, and in chunks of 4 KiB, which take even the small images
// through several chunks (and an RLE image through a place every few rows).
constexpr std::size_t kSmallChunk = 4096;

class streamed : public ::testing::TestWithParam<std::tuple<Case, std::size_t>> {};

TEST_P(streamed, writes_the_bytes_of_the_whole_image_route) {
  const Bytes& file = std::get<0>(GetParam()).file;
  MemorySource source(file);
  StreamedMarking marking(source, DefaultPixelMemoryLimit(), std::get<1>(GetParam()));
  MemorySink sink;
  std::vector<std::int32_t> told;
  marking.Write(sink, [&](std::int32_t y) { told.push_back(y); });

  const Bytes whole = MarkedWhole(file);
  EXPECT_EQ(marking.SavedSize(), whole.size());
  ASSERT_EQ(sink.Bytes().size(), whole.size());
  EXPECT_TRUE(sink.Bytes() == whole) << "first difference at byte "
                                     << (std::mismatch(whole.begin(), whole.end(), sink.Bytes().begin()).first - whole.begin());
  std::vector<std::int32_t> rows(static_cast<std::size_t>(marking.Height()));
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = static_cast<std::int32_t>(y);
  EXPECT_EQ(told, rows);
}

INSTANTIATE_TEST_SUITE_P(, streamed,
                         ::testing::Combine(::testing::ValuesIn(Cases()),
                                            ::testing::Values(StreamedMarking::kChunkBytes, kSmallChunk)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == kSmallChunk ? "_in_4_KiB_chunks" : "");
                         });

// Records each positioned write with the rows told since the one before.
class RecordingSink final : public PositionedSink {
 public:
  struct Put {
    std::uint64_t offset, size;
    std::vector<std::int32_t> rowsBefore;
  };
  void Write(const void*, std::size_t) override { ADD_FAILURE() << "the streamed job writes at offsets only"; }
  void WriteAt(const void* src, std::size_t n, std::uint64_t offset) override {
    bytes_.WriteAt(src, n, offset);
    puts.push_back({offset, n, std::move(told)});
    told.clear();
  }
  std::vector<Put> puts;
  std::vector<std::int32_t> told;

 private:
  MemorySink bytes_;
};

// A bottom-up file is written from its end backwards, and every chunk written holds
// exactly the rows told since the last one: each row is told before it is written and
// no row waits for the whole image. The headers come last.
TEST_F(streamed, a_bottom_up_file_goes_top_row_first_a_chunk_at_a_time) {
  constexpr int kWidth = 4001, kHeight = 270;
  constexpr std::uint64_t kStride = 12004, kPixelsAt = 54;
  const Bytes file = BmpBuilder{.width = kWidth, .height = kHeight, .bpp = 24}.bytes();
  MemorySource source(file);
  StreamedMarking marking(source);
  RecordingSink sink;
  marking.Write(sink, [&](std::int32_t y) { sink.told.push_back(y); });

  ASSERT_GE(sink.puts.size(), 4u);
  const RecordingSink::Put head = sink.puts.back();
  sink.puts.pop_back();
  EXPECT_EQ(head.offset, 0u);
  EXPECT_EQ(head.size, kPixelsAt);
  EXPECT_TRUE(head.rowsBefore.empty());
  std::uint64_t end = kPixelsAt + kStride * kHeight;  // of the rows not yet written
  for (const auto& put : sink.puts) {
    ASSERT_EQ(put.offset + put.size, end);
    ASSERT_EQ(put.size % kStride, 0u);
    const auto lastStored = static_cast<std::int32_t>((end - kPixelsAt) / kStride) - 1;
    std::vector<std::int32_t> rows;
    for (std::uint64_t i = 0; i < put.size / kStride; ++i)
      rows.push_back(kHeight - 1 - (lastStored - static_cast<std::int32_t>(i)));
    EXPECT_EQ(put.rowsBefore, rows);
    end = put.offset;
  }
  EXPECT_EQ(end, kPixelsAt);
  EXPECT_TRUE(sink.told.empty());
}

// RLE rows are decoded a chunk at a time: an image whose pixels are twice the memory
// limit, which the whole-image reader refuses, is marked within that limit, to the bytes
// of the whole-image route (which is given the default limit).
TEST_F(streamed, an_rle_image_past_the_memory_limit_is_marked_within_it) {
  constexpr std::uint64_t kLimit = std::uint64_t{4} << 20;
  constexpr int kWidth = 2049, kHeight = 4100;  // 8.4 MB of 8-bit pixels
  for (const bool four : {false, true}) {
    SCOPED_TRACE(four ? "rle4" : "rle8");
    const Bytes file = BmpBuilder{.width = four ? 2 * kWidth : kWidth, .height = kHeight, .bpp = four ? 4 : 8,
                                  .compression = four ? 2u : 1u, .pixels = RleRuns(four ? 2 * kWidth : kWidth, kHeight, four, 11)}
                           .bytes();
    ASSERT_LT(file.size(), kLimit);
    MemorySource whole(file);
    EXPECT_TRUE(test::Raises<EOutOfMemory>([&] { bmp::ReadBmp(whole, kLimit); }, msg::kOutOfMemory));
    MemorySource source(file);
    StreamedMarking marking(source, kLimit);
    MemorySink sink;
    marking.Write(sink, {});
    EXPECT_TRUE(sink.Bytes() == MarkedWhole(file));
  }
}

// ---- Passes over the pixels --------------------------------------------------------

// A source that counts the bytes read from the pixel data on.
class ByteCountingSource final : public PositionedSource {
 public:
  ByteCountingSource(const Bytes& file, std::uint64_t pixelsAt) : file_(file), pixelsAt_(pixelsAt) {}
  std::size_t Read(void* dst, std::size_t n) override { return file_.Read(dst, n); }
  std::size_t ReadAt(void* dst, std::size_t n, std::uint64_t offset) override {
    const std::size_t got = file_.ReadAt(dst, n, offset);
    if (offset >= pixelsAt_) pixelBytes += got;
    return got;
  }
  std::uint64_t pixelBytes = 0;

 private:
  MemorySource file_;
  std::uint64_t pixelsAt_;
};

struct Passes {
  const char* name;
  Bytes file;
  double most;  // passes over the pixel data, a chunk's worth of rows aside
  friend void PrintTo(const Passes& row, std::ostream* os) { *os << row.name; }
};

// The plan stops walking the rows where the rest can change it no more: an 8-bit image
// whose grid colours all have their targets after its first rows is read once for its
// marking and, where its table is short, once for the look over the whole image; no more.
std::vector<Passes> PassCases() {
  std::vector<test::BmpRgb> half;
  for (int i = 0; i < 128; ++i)
    half.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(Noise(i, 2)), static_cast<std::uint8_t>(2 * i)});
  const auto below = [](std::uint32_t n) { return [n](int x, int y) { return Noise(x, y) % n; }; };
  return {
      // The look over the whole image (the table is short), then the marking.
      {"pal8_room_in_the_table", BmpBuilder{.width = 2001, .height = 1600, .bpp = 8, .palette = half, .pixel = below(128)}.bytes(),
       2},
      // A full grey ramp holds every grid colour: the marking's pass alone.
      {"pal8_full_grey_ramp", BmpBuilder{.width = 2001, .height = 1600, .bpp = 8, .pixel = below(256)}.bytes(), 1},
  };
}

class passes : public ::testing::TestWithParam<Passes> {};

TEST_P(passes, the_plan_reads_no_row_it_does_not_need) {
  const Bytes& file = GetParam().file;
  const std::uint64_t pixelsAt = bmp::Get32(file.data() + bmp::fileoff::kOffBits);
  ByteCountingSource source(file, pixelsAt);
  StreamedMarking marking(source);
  MemorySink sink;
  marking.Write(sink, {});
  EXPECT_TRUE(sink.Bytes() == MarkedWhole(file));
  const double area = static_cast<double>(file.size() - pixelsAt);
  EXPECT_LE(static_cast<double>(source.pixelBytes), GetParam().most * area + (1 << 20))
      << "read " << static_cast<double>(source.pixelBytes) / area << " times the pixel data";
}

INSTANTIATE_TEST_SUITE_P(, passes, ::testing::ValuesIn(PassCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Extreme sizes ------------------------------------------------------------------

// A source that counts the reads that start inside the pixel data.
class CountingSource final : public PositionedSource {
 public:
  CountingSource(const Bytes& file, std::uint64_t pixelsAt) : file_(file), pixelsAt_(pixelsAt) {}
  std::size_t Read(void* dst, std::size_t n) override { return file_.Read(dst, n); }
  std::size_t ReadAt(void* dst, std::size_t n, std::uint64_t offset) override {
    if (offset >= pixelsAt_) ++pixelReads;
    return file_.ReadAt(dst, n, offset);
  }
  int pixelReads = 0;

 private:
  MemorySource file_;
  std::uint64_t pixelsAt_;
};

constexpr std::int32_t kWidest = 0x7FFFFFFF;
constexpr std::int32_t kTallest = 0x7FFFFFFF;
// The chunk memory for the rows that fit the format: far below their one row.
constexpr std::uint64_t kChunkLimit = std::uint64_t{64} << 20;

enum class Refusal { TooLarge, OutOfMemory };

struct Extreme {
  std::string name;
  Bytes file;
  Refusal refusal;
  friend void PrintTo(const Extreme& row, std::ostream* os) { *os << row.name; }
};

// A file of headers and one pixel byte that declares this size.
Bytes Declaring(std::int32_t width, std::int32_t height, int bpp, bool topDown) {
  return BmpBuilder{.width = width, .height = height, .bpp = bpp, .topDown = topDown, .pixels = {0}, .sizeImage = 0}
      .bytes();
}

// At every depth and in both row orders: the widest image with the fewest rows that pass
// the format's 4 GiB, the tallest one, and the widest that fits the format (whose one row
// passes the chunk memory given). The first 8-bit rows once crashed in the plan, the
// tallest spun through 2^31 rows before being refused.
std::vector<Extreme> Extremes() {
  struct Depth {
    int bpp;
    std::int32_t rowsPast4GiB;  // at the widest
    std::int32_t widestThatFits;
  };
  const Depth depths[] = {
      {1, 16, kWidest}, {4, 4, kWidest}, {8, 2, kWidest},
      {16, 1, 0x7FFFFFC0}, {24, 1, 0x55555530}, {32, 1, 0x3FFFFFE0},
  };
  std::vector<Extreme> rows;
  for (const Depth& d : depths)
    for (const bool topDown : {false, true}) {
      const std::string suffix = "_" + std::to_string(d.bpp) + "_bit" + (topDown ? "_top_down" : "_bottom_up");
      rows.push_back({"widest_past_4_gib" + suffix, Declaring(kWidest, d.rowsPast4GiB, d.bpp, topDown), Refusal::TooLarge});
      rows.push_back({"tallest" + suffix, Declaring(1, kTallest, d.bpp, topDown), Refusal::TooLarge});
      rows.push_back({"widest_that_fits" + suffix, Declaring(d.widestThatFits, 1, d.bpp, topDown), Refusal::OutOfMemory});
    }
  return rows;
}

class extreme_size : public ::testing::TestWithParam<Extreme> {};

TEST_P(extreme_size, is_refused_before_any_pixel_is_read) {
  const Bytes& file = GetParam().file;
  CountingSource source(file, bmp::Get32(file.data() + bmp::fileoff::kOffBits));
  StreamedMarking marking(source, kChunkLimit);
  if (GetParam().refusal == Refusal::TooLarge) {
    EXPECT_GT(marking.SmallestSavedSize(), bmp::kMaxFileSize);
  } else {
    EXPECT_LE(marking.SmallestSavedSize(), bmp::kMaxFileSize);
    EXPECT_TRUE(test::Raises<EOutOfMemory>([&] { marking.Plan(); }, msg::kOutOfMemory));
  }
  EXPECT_EQ(source.pixelReads, 0);
}

INSTANTIATE_TEST_SUITE_P(, extreme_size, ::testing::ValuesIn(Extremes()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tramelka
