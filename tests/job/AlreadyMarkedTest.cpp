// Telling a file a run has marked from one it has not: pixels compared with the grid applied
// to the backup's, across sizes, depths, row orders and files that cannot be compared.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "job/AlreadyMarked.h"
#include "grid/DrawGrid.h"
#include "job/ProcessFile.h"
#include "reference/Bitmap.h"
#include "support/BmpBuilder.h"
#include "support/MarkedWhole.h"
#include "support/Scratch.h"
#ifndef _WIN32
#include "job/RestoreFile.h"
#endif
#if TRAMELKA_PNG
#include "support/PngBuilder.h"
#endif

namespace tramelka {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::BmpBuilder;
using test::MarkedWhole;


std::uint32_t Noise(int x, int y) {
  std::uint32_t v = static_cast<std::uint32_t>(x) * 2654435761u ^ static_cast<std::uint32_t>(y) * 40503u;
  v ^= v >> 13;
  return (v * 2246822519u) & 0xFFFFFF;
}

// The noise picture's colour at (x, y) after the grid, worked out here from the rule
// itself: 0xRRGGBB, each channel of a grid pixel moved 30 % toward 255 and truncated.
std::uint32_t MarkedNoise(int x, int y) {
  const std::uint32_t v = Noise(x, y);
  if (x % 8 != 0 && y % 8 != 0) return v;
  std::uint32_t out = 0;
  for (int shift : {0, 8, 16}) out |= ((765 + 7 * ((v >> shift) & 0xFF)) / 10) << shift;
  return out;
}

const Bytes kNoise = BmpBuilder{.width = 21, .height = 19, .pixel = Noise}.bytes();

struct Case {
  const char* name;
  std::optional<Bytes> backup;  // nullopt: no backup
  Bytes file;
  bool marked;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

std::vector<Case> Cases() {
  std::vector<test::BmpRgb> full, someGreys;
  for (int i = 0; i < 256; ++i) full.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 9});
  for (std::uint8_t i = 0; i < 12; ++i) someGreys.push_back({static_cast<std::uint8_t>(i * 20), static_cast<std::uint8_t>(i * 20), 7});
  const auto index = [](std::uint32_t mask) { return [mask](int x, int y) { return Noise(x, y) & mask; }; };
  // Every entry shown: 24-bit. With a few shown, the free entries take the grid's colours.
  const Bytes pal8Full = BmpBuilder{.width = 19, .height = 14, .bpp = 8, .palette = full,
                                    .pixel = [](int x, int y) { return std::uint32_t((x + 19 * y) % 256); }}.bytes();
  const Bytes pal8FullFew = BmpBuilder{.width = 19, .height = 11, .bpp = 8, .palette = full,
                                       .pixel = [](int x, int y) { return Noise(x, y) % 40; }}.bytes();
  const Bytes pal8Room = BmpBuilder{.width = 19, .height = 11, .bpp = 8, .palette = someGreys,
                                    .pixel = [](int x, int y) { return Noise(x, y) % 12; }}.bytes();
  const Bytes rgb565 = BmpBuilder{.width = 17, .height = 10, .bpp = 16, .compression = 3,
                                  .masks = {0xF800, 0x7E0, 0x1F}, .pixel = index(0xFFFF)}.bytes();
  const Bytes cut = BmpBuilder{.width = 21, .height = 19, .pixel = Noise, .cutAt = 54 + 64 * 7 + 5}.bytes();
  // Index 0 and 1 name one colour: a file that uses the other index off the grid shows the
  // same picture.
  std::vector<test::BmpRgb> twice = someGreys;
  twice[1] = twice[0];
  const auto indices = [](std::uint32_t at3x3) {
    return [at3x3](int x, int y) { return x == 3 && y == 3 ? at3x3 : Noise(x, y) % 12 == 1 ? 0u : Noise(x, y) % 12; };
  };
  const Bytes pal8Twice = BmpBuilder{.width = 19, .height = 11, .bpp = 8, .palette = twice, .pixel = indices(0)}.bytes();
  const Bytes pal8TwiceOther = BmpBuilder{.width = 19, .height = 11, .bpp = 8, .palette = twice, .pixel = indices(1)}.bytes();
  const Bytes pal1Full = BmpBuilder{.width = 19, .height = 11, .bpp = 1, .palette = {{0, 0, 0}, {255, 255, 255}},
                                    .pixel = index(1)}.bytes();
  const Bytes pal4Full = BmpBuilder{.width = 19, .height = 11, .bpp = 4, .palette = {full.begin(), full.begin() + 16},
                                    .pixel = index(0xF)}.bytes();
  const Bytes rle = BmpBuilder{.width = 4, .height = 2, .bpp = 8, .compression = 1, .pixels = {4, 1, 0, 0, 4, 2, 0, 1}}.bytes();
  const Bytes notBmp = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0, 0, 1};

  return {
      {"marked_24_bit", kNoise, MarkedWhole(kNoise), true},
      {"unmarked_copy", kNoise, kNoise, false},
      {"marked_twice_over_a_once_marked_backup", MarkedWhole(kNoise), MarkedWhole(MarkedWhole(kNoise)), true},
      {"one_pixel_off",
       kNoise,
       BmpBuilder{.width = 21, .height = 19, .pixel = [](int x, int y) { return MarkedNoise(x, y) ^ (x == 20 && y == 18); }}.bytes(),
       false},
      {"grid_one_row_short_of_the_bottom",
       kNoise,
       BmpBuilder{.width = 21, .height = 19, .pixel = [](int x, int y) { return y == 16 ? Noise(x, y) : MarkedNoise(x, y); }}.bytes(),
       false},
      // Pixels, not bytes: the same colours stored otherwise are the marked image.
      {"marked_colours_at_32_bits_top_down",
       kNoise, BmpBuilder{.width = 21, .height = 19, .bpp = 32, .topDown = true, .pixel = MarkedNoise}.bytes(), true},
      {"marked_colours_rounded_to_16_bits",
       kNoise,
       BmpBuilder{.width = 21, .height = 19, .bpp = 16,
                  .pixel = [](int x, int y) {
                    const std::uint32_t c = MarkedNoise(x, y);
                    return ((c >> 19) & 0x1F) << 10 | ((c >> 11) & 0x1F) << 5 | ((c >> 3) & 0x1F);
                  }}.bytes(),
       false},
      {"full_palette_marked_as_24_bit", pal8Full, MarkedWhole(pal8Full), true},
      {"full_palette_marked_in_its_free_entries", pal8FullFew, MarkedWhole(pal8FullFew), true},
      {"full_palette_with_free_entries_unmarked_copy", pal8FullFew, pal8FullFew, false},
      {"palette_with_room_grown_by_the_grid", pal8Room, MarkedWhole(pal8Room), true},
      {"full_1_bit_table_marked_at_4_bits", pal1Full, MarkedWhole(pal1Full), true},
      {"full_4_bit_table_marked_at_8_bits", pal4Full, MarkedWhole(pal4Full), true},
      {"full_1_bit_table_unmarked_copy", pal1Full, pal1Full, false},
      {"rgb565_marked", rgb565, MarkedWhole(rgb565), true},
      {"other_index_of_the_same_colour_off_the_grid", pal8Twice, MarkedWhole(pal8TwiceOther), true},
      {"cut_short_original_marked_at_full_size", cut, MarkedWhole(cut), true},
      {"one_column_wider", kNoise, MarkedWhole(BmpBuilder{.width = 22, .height = 19, .pixel = Noise}.bytes()), false},
      {"one_row_taller", kNoise, MarkedWhole(BmpBuilder{.width = 21, .height = 20, .pixel = Noise}.bytes()), false},
      {"empty_files", Bytes{}, Bytes{}, true},
      {"empty_backup_of_a_picture", Bytes{}, MarkedWhole(kNoise), false},
      {"backup_not_a_bmp", notBmp, MarkedWhole(kNoise), false},
      {"file_not_a_bmp", kNoise, notBmp, false},
      {"no_backup", std::nullopt, MarkedWhole(kNoise), false},
      // RLE rows have no fixed place to stream them from: not compared, so not marked.
      {"rle_backup", rle, MarkedWhole(rle), false},
  };
}

class already_marked : public test::ScratchTest, public ::testing::WithParamInterface<Case> {};

TEST_P(already_marked, compares_the_pixels_with_the_grid_on_the_backups) {
  const auto file = dir_ / "photo.bmp", backup = dir_ / "photo.bak";
  test::WriteAll(file, GetParam().file);
  if (GetParam().backup) test::WriteAll(backup, *GetParam().backup);
  EXPECT_EQ(IsMarkedImageOf(file.string(), backup.string()), GetParam().marked);
  EXPECT_EQ(AlreadyMarked(file.string()), GetParam().marked);
}

INSTANTIATE_TEST_SUITE_P(, already_marked, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The job's own files, streamed to disk: marked after a run, and after a second run too
// (the backup then holds the once-marked image); a second name of the file is no backup.
TEST_F(already_marked, follows_the_job_and_the_restore) {
  const auto file = dir_ / "photo.bmp";
  test::WriteAll(file, BmpBuilder{.width = 300, .height = 5000, .pixel = Noise}.bytes());
  EXPECT_FALSE(AlreadyMarked(file.string()));
  ProcessFile(file.string(), {}, {});
  EXPECT_TRUE(AlreadyMarked(file.string()));
  EXPECT_FALSE(IsMarkedImageOf((dir_ / "photo.bak").string(), file.string()));
#ifndef _WIN32
  RestoreFile(file.string());
  EXPECT_FALSE(AlreadyMarked(file.string()));
  EXPECT_TRUE(IsMarkedImageOf((dir_ / "photo.bak").string(), file.string()));
#endif
  std::filesystem::remove(dir_ / "photo.bak");
  std::filesystem::create_hard_link(file, dir_ / "photo.bak");
  EXPECT_FALSE(IsMarkedImageOf(file.string(), (dir_ / "photo.bak").string()));
}

#if TRAMELKA_PNG
// A PNG and a BMP of one name side by side keep backups of their own (photo.png.bak and
// photo.bak). The check follows the PNG through the job, a second run and the restore,
// by decoded pixels: its full palette became RGB. An unmarked copy is not marked.
TEST_F(already_marked, follows_a_png_beside_a_bmp_of_the_same_name) {
  const auto png = dir_ / "photo.png", bmp = dir_ / "photo.bmp", pngBackup = dir_ / "photo.png.bak";
  Bytes palette;
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 9});
  const Bytes pngOriginal = test::PngBuilder{.width = 16, .height = 16, .colorType = 3,
                                             .row = [](std::uint32_t y) {
                                               Bytes r(16);
                                               for (std::uint32_t x = 0; x < 16; ++x) r[x] = static_cast<std::uint8_t>(y * 16 + x);
                                               return r;
                                             },
                                             .palette = palette}
                                .bytes();
  test::WriteAll(png, pngOriginal);
  test::WriteAll(bmp, kNoise);
  EXPECT_FALSE(AlreadyMarked(png.string()));
  ProcessFile(bmp.string(), {}, {});
  ProcessFile(png.string(), {}, {});
  EXPECT_EQ(test::ReadAll(dir_ / "photo.bak"), kNoise);
  EXPECT_EQ(test::ReadAll(pngBackup), pngOriginal);
  EXPECT_EQ(test::ReadAll(png)->at(25), 2) << "the full palette becomes RGB";
  EXPECT_TRUE(AlreadyMarked(png.string()));
  EXPECT_TRUE(AlreadyMarked(bmp.string()));
  EXPECT_FALSE(ProcessFileUnlessMarked(png.string(), {}, {}));
  EXPECT_EQ(test::ReadAll(pngBackup), pngOriginal);
#ifndef _WIN32
  RestoreFile(png.string());
  EXPECT_EQ(test::ReadAll(png), pngOriginal);
  EXPECT_TRUE(IsMarkedImageOf(pngBackup.string(), png.string()));
#endif
  test::WriteAll(png, pngOriginal);
  test::WriteAll(pngBackup, pngOriginal);
  EXPECT_FALSE(AlreadyMarked(png.string()));
}
#endif

}  // namespace
}  // namespace tramelka
