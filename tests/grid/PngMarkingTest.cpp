// Marking PNG files: every pixel against libpng's own decode of the original (a grid pixel
// lightened, alpha and transparent pixels kept, every other pixel unchanged), the format
// the marked file takes, and which ancillary chunks stay; over a table of files built in
// code and over the PngSuite with libpng's test pictures (skipped where absent).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/ByteStream.h"
#include "core/Exceptions.h"
#include "grid/DrawGrid.h"
#include "grid/PngMarking.h"
#include "support/PngBuilder.h"
#include "support/PngCorpus.h"
#include "support/PngDecode.h"
#include "support/Scratch.h"

namespace tramelka::test {
namespace {

Bytes Mark(const Bytes& file, std::chrono::system_clock::time_point now = {}) {
  MemorySource source(file);
  PngMarking marking(source);
  MemorySink sink;
  marking.Write(sink, {}, now);
  return sink.Bytes();
}

// Every pixel of `marked` is what the grid makes of the original's, by their decodes.
::testing::AssertionResult MarkedExactly(const Bytes& original, const Bytes& marked) {
  const auto o = DecodePng(original), m = DecodePng(marked);
  if (!o || !m) return ::testing::AssertionFailure() << "libpng does not decode " << (o ? "the marked file" : "the original");
  if (o->width != m->width || o->height != m->height || o->interlaced != m->interlaced)
    return ::testing::AssertionFailure() << "size or interlace differs";
  const bool alphaChannel = (o->colorType & 4) != 0;
  for (std::uint32_t y = 0; y < o->height; ++y)
    for (std::uint32_t x = 0; x < o->width; ++x) {
      const std::uint16_t* a = o->At(x, y);
      std::uint16_t want[4] = {a[0], a[1], a[2], a[3]};
      // A pixel made transparent by tRNS stays as it is; alpha never changes.
      if ((x % 8 == 0 || y % 8 == 0) && (alphaChannel || a[3] != 0))
        for (int c = 0; c < 3; ++c)
          want[c] = o->depth == 16 ? LightenChannel16(a[c])
                                   : static_cast<std::uint16_t>(LightenChannel(static_cast<std::uint8_t>(a[c] / 257)) * 257);
      if (!std::equal(want, want + 4, m->At(x, y)))
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << m->At(x, y)[0] << ","
                                             << m->At(x, y)[1] << "," << m->At(x, y)[2] << "," << m->At(x, y)[3]
                                             << ", want " << want[0] << "," << want[1] << "," << want[2] << "," << want[3];
    }
  return ::testing::AssertionSuccess();
}

std::vector<PngChunkSpec> AncillaryOf(const Bytes& file) {
  std::vector<PngChunkSpec> chunks;
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t length = (std::size_t{file[at]} << 24) | (std::size_t{file[at + 1]} << 16) |
                               (std::size_t{file[at + 2]} << 8) | file[at + 3];
    const auto from = file.begin() + static_cast<std::ptrdiff_t>(at);
    const std::string type(from + 4, from + 8);
    if (type == "IEND" || at + 12 + length > file.size()) break;
    if (type[0] >= 'a' && type != "tRNS")
      chunks.push_back({type, Bytes(from + 8, from + 8 + static_cast<std::ptrdiff_t>(length))});
    at += 12 + length;
  }
  return chunks;
}

// The marked file's ancillary chunks are the original's in order, tIME's data renewed,
// less only chunks the PNG rules drop when pixels change.
::testing::AssertionResult KeptInOrder(const Bytes& original, const Bytes& marked) {
  const auto before = AncillaryOf(original), after = AncillaryOf(marked);
  std::size_t i = 0;
  for (const PngChunkSpec& c : before) {
    if (i < after.size() && after[i].type == c.type && (c.type == "tIME" || after[i].data == c.data)) {
      ++i;
      continue;
    }
    const bool droppable = c.type == "hIST" || c.type == "bKGD" || c.type == "sBIT" || (c.type[3] < 'a');
    if (!droppable) return ::testing::AssertionFailure() << c.type << " was dropped or changed";
  }
  if (i != after.size()) return ::testing::AssertionFailure() << after[i].type << " is new";
  return ::testing::AssertionSuccess();
}

int ColourTypeOf(const Bytes& file) { return file.at(25); }
int DepthOf(const Bytes& file) { return file.at(24); }

struct PlanCase {
  std::string name;
  Bytes file;
  int colorType, depth;  // of the marked file
};
void PrintTo(const PlanCase& c, std::ostream* os) { *os << c.name; }

class png_marking : public ::testing::TestWithParam<PlanCase> {};

TEST_P(png_marking, keeps_what_fits_and_marks_every_pixel_exactly) {
  const PlanCase& c = GetParam();
  const Bytes marked = Mark(c.file);
  EXPECT_EQ(ColourTypeOf(marked), c.colorType);
  EXPECT_EQ(DepthOf(marked), c.depth);
  EXPECT_TRUE(MarkedExactly(c.file, marked));
  EXPECT_TRUE(KeptInOrder(c.file, marked));
}

Bytes Fill(std::size_t n, std::uint8_t v) { return Bytes(n, v); }

// A 256-entry palette, entry i = (i, 255 - i, i / 2), its lightened colours not among them.
Bytes Palette256() {
  Bytes p;
  for (int i = 0; i < 256; ++i) p.insert(p.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i / 2)});
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    , png_marking,
    ::testing::Values(
        PlanCase{"rgb_8_stays", PngBuilder{.width = 17, .height = 9}.bytes(), 2, 8},
        PlanCase{"rgba_16_stays", PngBuilder{.width = 9, .height = 9, .depth = 16, .colorType = 6}.bytes(), 6, 16},
        PlanCase{"grey_alpha_8_stays", PngBuilder{.width = 9, .height = 3, .colorType = 4}.bytes(), 4, 8},
        PlanCase{"grey_16_with_a_key_stays", PngBuilder{.width = 9, .height = 9, .depth = 16, .colorType = 0, .trns = Bytes{0, 5}}.bytes(), 0, 16},
        PlanCase{"palette_1_bit_grows_to_2",
                 PngBuilder{.width = 9, .height = 9, .depth = 1, .colorType = 3, .row = [](std::uint32_t) { return Bytes{0x55, 0}; },
                            .palette = {0, 0, 0, 255, 255, 255}, .beforeIdat = {{"hIST", Bytes(4)}, {"bKGD", {1}}}}.bytes(),
                 3, 2},
        PlanCase{"palette_reuses_an_entry_no_pixel_uses",
                 PngBuilder{.width = 9, .height = 9, .depth = 1, .colorType = 3, .row = [](std::uint32_t) { return Bytes{0, 0}; },
                            .palette = {0, 0, 0, 255, 255, 255}}.bytes(),
                 3, 1},
        PlanCase{"palette_with_transparency_keeps_transparent_entries",
                 PngBuilder{.width = 9, .height = 9, .depth = 2, .colorType = 3,
                            .row = [](std::uint32_t y) { return Bytes{static_cast<std::uint8_t>(0x1B * y), 0x1B}; },
                            .palette = {0, 0, 0, 10, 20, 30, 250, 0, 0}, .trns = Bytes{0, 128}}.bytes(),
                 3, 4},
        PlanCase{"palette_256_of_which_32_used_stays_8_bit",
                 PngBuilder{.width = 16, .height = 16, .colorType = 3,
                            .row = [](std::uint32_t y) { Bytes r(16); for (std::uint32_t x = 0; x < 16; ++x) r[x] = static_cast<std::uint8_t>((x + y) % 32 * 8); return r; },
                            .palette = Palette256()}.bytes(),
                 3, 8},
        PlanCase{"palette_256_all_used_goes_to_rgb",
                 PngBuilder{.width = 16, .height = 16, .colorType = 3,
                            .row = [](std::uint32_t y) { Bytes r(16); for (std::uint32_t x = 0; x < 16; ++x) r[x] = static_cast<std::uint8_t>(y * 16 + x); return r; },
                            .palette = Palette256(), .beforeIdat = {{"bKGD", {3}}, {"sBIT", {8, 8, 8}}}}.bytes(),
                 2, 8},
        PlanCase{"palette_256_all_used_with_alpha_goes_to_rgba",
                 PngBuilder{.width = 16, .height = 16, .colorType = 3,
                            .row = [](std::uint32_t y) { Bytes r(16); for (std::uint32_t x = 0; x < 16; ++x) r[x] = static_cast<std::uint8_t>(y * 16 + x); return r; },
                            .palette = Palette256(), .trns = Bytes{0, 7, 200}}.bytes(),
                 6, 8},
        PlanCase{"grey_1_bit_becomes_a_small_palette",
                 PngBuilder{.width = 9, .height = 9, .depth = 1, .colorType = 0, .row = [](std::uint32_t y) { return Bytes{static_cast<std::uint8_t>(y * 37), 0x80}; },
                            .beforeIdat = {{"sBIT", {1}}}}.bytes(),
                 3, 2},
        // 16 levels and their lightened ones take 8 bits as a palette: 8-bit grey then.
        PlanCase{"grey_4_bit_with_a_key_goes_to_8_bit_grey", PngBuilder{.width = 9, .height = 9, .depth = 4, .colorType = 0, .trns = Bytes{0, 3}}.bytes(), 0, 8},
        // Every level used, level 5 (85) on the grid, which lightens to 136, level 8: with 8 the
        // transparent level, 8-bit grey would show those grid pixels as transparent, so the
        // 8-bit palette stays.
        PlanCase{"grey_4_bit_whose_lightened_level_is_the_key_stays_a_palette",
                 PngBuilder{.width = 9, .height = 9, .depth = 4, .colorType = 0,
                            .row = [](std::uint32_t y) {
                              return y == 0 ? Fill(5, 0x55) : y % 2 ? Bytes{0x01, 0x23, 0x45, 0x67, 0x89} : Bytes{0xAB, 0xCD, 0xEF, 0, 0};
                            },
                            .trns = Bytes{0, 8}}.bytes(),
                 3, 8},
        // Only level 5 used: its lightened level takes an entry no pixel uses, and 4 bits hold it.
        PlanCase{"grey_4_bit_with_few_levels_stays_4_bit_as_a_palette",
                 PngBuilder{.width = 9, .height = 9, .depth = 4, .colorType = 0, .row = [](std::uint32_t) { return Fill(5, 0x55); },
                            .trns = Bytes{0, 8}}.bytes(),
                 3, 4},
        PlanCase{"grey_2_bit_becomes_a_4_bit_palette", PngBuilder{.width = 9, .height = 9, .depth = 2, .colorType = 0}.bytes(), 3, 4},
        PlanCase{"grey_key_that_a_grid_pixel_would_take_adds_alpha",
                 PngBuilder{.width = 9, .height = 2, .colorType = 0, .row = [](std::uint32_t) { return Fill(9, 0); }, .trns = Bytes{0, 76}}.bytes(),
                 4, 8},
        PlanCase{"rgb_key_that_a_grid_pixel_would_take_adds_alpha",
                 PngBuilder{.width = 3, .height = 1, .row = [](std::uint32_t) { return Bytes{0, 0, 0, 1, 2, 3, 76, 76, 76}; },
                            .trns = Bytes{0, 76, 0, 76, 0, 76}}.bytes(),
                 6, 8},
        PlanCase{"unknown_chunks_safe_to_copy_stay_the_others_go",
                 PngBuilder{.beforePlte = {{"abcd", {1}}, {"abcD", {2}}}, .afterIdat = {{"zzzz", Bytes(70000, 3)}, {"zzzZ", {4}}}}.bytes(),
                 2, 8}),
    [](const auto& info) { return info.param.name; });

// The data of the first chunk of this type, if the file has one.
std::optional<Bytes> ChunkOf(const Bytes& file, const std::string& type) {
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t length = (std::size_t{file[at]} << 24) | (std::size_t{file[at + 1]} << 16) |
                               (std::size_t{file[at + 2]} << 8) | file[at + 3];
    const auto from = file.begin() + static_cast<std::ptrdiff_t>(at);
    if (at + 12 + length > file.size()) break;
    if (std::string(from + 4, from + 8) == type) return Bytes(from + 8, from + 8 + static_cast<std::ptrdiff_t>(length));
    at += 12 + length;
  }
  return std::nullopt;
}

// A palette whose entries no pixel uses gives them to the grid's colours: the palette keeps
// its length, the entry bKGD names keeps its colour, and tRNS reaches no further than the
// entries with alpha need (a colour with alpha takes the lowest free entry, an opaque one
// the highest).
struct ReuseCase {
  std::string name;
  PngBuilder file;
  int depth;                 // of the marked file, a palette still
  std::size_t trnsLength;    // of the marked file's tRNS, 0 for none
};
void PrintTo(const ReuseCase& c, std::ostream* os) { *os << c.name; }

class png_palette_reuse : public ::testing::TestWithParam<ReuseCase> {};

TEST_P(png_palette_reuse, keeps_the_palette_its_length_and_its_background) {
  const ReuseCase& c = GetParam();
  const Bytes original = c.file.bytes();
  const Bytes marked = Mark(original);
  ASSERT_EQ(ColourTypeOf(marked), 3);
  EXPECT_EQ(DepthOf(marked), c.depth);
  EXPECT_TRUE(MarkedExactly(original, marked));
  EXPECT_TRUE(KeptInOrder(original, marked));
  const std::optional<Bytes> plte = ChunkOf(marked, "PLTE");
  ASSERT_TRUE(plte);
  EXPECT_EQ(plte->size(), c.file.palette.size());
  const std::optional<Bytes> trns = ChunkOf(marked, "tRNS");
  EXPECT_EQ(trns ? trns->size() : 0u, c.trnsLength);
  if (const std::optional<Bytes> background = ChunkOf(original, "bKGD")) {
    ASSERT_EQ(ChunkOf(marked, "bKGD"), background);
    const std::size_t at = std::size_t{background->at(0)} * 3;
    EXPECT_TRUE(std::equal(plte->begin() + static_cast<std::ptrdiff_t>(at), plte->begin() + static_cast<std::ptrdiff_t>(at + 3),
                           c.file.palette.begin() + static_cast<std::ptrdiff_t>(at)))
        << "the background entry changed";
  }
}

// 256 entries; row y of a 16 x 16 image shows the entries `shown(x, y)`.
PngBuilder Full8(std::function<std::uint8_t(std::uint32_t, std::uint32_t)> shown, std::optional<Bytes> trns = {}) {
  return PngBuilder{.width = 16, .height = 16, .colorType = 3,
                    .row = [shown](std::uint32_t y) {
                      Bytes r(16);
                      for (std::uint32_t x = 0; x < 16; ++x) r[x] = shown(x, y);
                      return r;
                    },
                    .palette = Palette256(), .trns = std::move(trns)};
}

// tRNS for entries 0 to n - 1, opaque but for entry `translucent` at alpha 100.
Bytes TrnsWithOne(std::size_t n, std::size_t translucent) {
  Bytes t(n, 255);
  t.at(translucent) = 100;
  return t;
}

INSTANTIATE_TEST_SUITE_P(
    , png_palette_reuse,
    ::testing::Values(
        ReuseCase{"full_palette_32_used_stays_8_bit",
                  Full8([](std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>((x + 16 * y) % 32); }), 8, 0},
        // Entries 1 to 3 are free; 3, the highest, would be the first taken but for bKGD.
        ReuseCase{"the_entry_bkgd_names_is_not_reused",
                  PngBuilder{.width = 9, .height = 9, .depth = 2, .colorType = 3,
                             .row = [](std::uint32_t) { return Bytes{0, 0, 0}; },
                             .palette = {0, 0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90}, .beforeIdat = {{"bKGD", {3}}}},
                  2, 0},
        // Entries 0 to 31 used, 0 to 16 and 24 on the grid, entry 16 with alpha: its
        // lightened colour takes entry 32, the opaque ones 255 downwards.
        ReuseCase{"a_colour_with_alpha_takes_the_lowest_free_entry",
                  Full8([](std::uint32_t x, std::uint32_t y) { return static_cast<std::uint8_t>((x + 16 * y) % 32); },
                        TrnsWithOne(21, 16)),
                  8, 33},
        // Entries 5 to 9 are free and inside tRNS: it does not grow.
        ReuseCase{"trns_does_not_grow_where_a_free_entry_is_inside_it",
                  Full8([](std::uint32_t x, std::uint32_t y) {
                    const std::uint32_t i = (x + y) % 30;
                    return static_cast<std::uint8_t>(i < 5 ? i : i + 5);
                  }, TrnsWithOne(10, 2)),
                  8, 10}),
    [](const auto& info) { return info.param.name; });

TEST(png_marking_time, sets_time_to_the_marking) {
  const Bytes file = PngBuilder{.beforeIdat = {{"tIME", {0x07, 0xD1, 1, 1, 0, 0, 0}}}}.bytes();
  using namespace std::chrono;
  const Bytes marked = Mark(file, sys_days{year{2026} / 12 / 18} + hours{7} + minutes{5} + seconds{9});
  const auto chunks = AncillaryOf(marked);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].data, (Bytes{0x07, 0xEA, 12, 18, 7, 5, 9}));
}

TEST(png_marking_level, keeps_the_level_class_of_the_input) {
  for (int level : {1, 4, 6, 9}) {
    const Bytes marked = Mark(PngBuilder{.width = 40, .height = 40, .level = level}.bytes());
    MemorySource source(marked);
    EXPECT_EQ(png::WalkChunks(source).level, level);
  }
}

TEST(png_marking_corpus, marks_every_valid_file_exactly_and_refuses_every_broken_one) {
  if (!PngCorpusPresent()) GTEST_SKIP() << "no PNG corpus at " << kPngCorpus;
  CheckEveryCorpusPng("marked", [](const Bytes& file) {
    const Bytes out = Mark(file);
    EXPECT_TRUE(MarkedExactly(file, out));
    EXPECT_TRUE(KeptInOrder(file, out));
  });
}

}  // namespace
}  // namespace tramelka::test
