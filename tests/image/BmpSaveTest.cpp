// Saving: every header kind and depth goes through load, save and load again unchanged,
// Qt reads what we write, and the header keeps what the file said.

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <typeinfo>

#include "BitmapTestSupport.h"
#include "core/Exceptions.h"
#include "files/FileSystem.h"
#include "support/BmpBuilder.h"
#include "support/SetPixel.h"

namespace tramelka::test {
namespace {

// Loads files of many header kinds and depths, saves them and loads them again, comparing pixels
// with colours computed apart from the loader and header fields with what the builder put in.
// Indexed, Rgb24 and Masked each make a file together with the function that gives its expected
// colours, and FormatCases combines them with the header kinds. The remaining tests cover what a
// save must carry besides pixels: resolution, colour space, an attached profile and a palette
// changed after loading. Qt reads many of the source and saved files as an independent check.
constexpr int kW = 13, kH = 5;  // odd width: every depth has row padding

struct FormatCase {
  std::string name;
  BmpBuilder file;
  // Differs from the size in the source for some cases: the 16- and 64-byte headers are saved with
  // 40 bytes, and compression 6 under a 40-byte header is saved with 108.
  std::uint32_t savedHeaderSize;
  std::function<TColor(int, int)> expected;  // the colours the file holds, worked out by hand
  int qtTolerance = 0;  // Qt widens narrow channels by shifting; -1: Qt is no reference
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

// A palette colour worked out from its index, so that no table has to be stored: entry 0 is (11,
// 7, 255) and entry 1 is (48, 98, 202). Since 37 is odd, the red values of entries 0 to 255 are
// all different, and a wrong index shows as a wrong colour.
BmpRgb Entry(int i) {
  return {static_cast<std::uint8_t>((i * 37 + 11) % 256), static_cast<std::uint8_t>((i * 91 + 7) % 256),
          static_cast<std::uint8_t>(255 - (i * 53) % 256)};
}

// Scales a channel to 0 to 255, rounding to nearest by adding half of max before the division. For
// a 5-bit 16 that is (4080 + 15) / 31 = 132, where a plain shift gives 128. max must not be 0.
std::uint8_t WidenByHand(std::uint32_t v, std::uint32_t max) {
  return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

FormatCase Indexed(const std::string& kind, std::uint32_t headerSize, std::uint32_t saved, int bpp) {
  // Fewer colours than the depth holds where the header can say so, so that the count
  // field matters; a core header always carries the whole table.
  const int entries = headerSize == 12 ? 1 << bpp : bpp == 1 ? 2 : bpp == 2 ? 3 : bpp == 4 ? 12 : 200;
  std::vector<BmpRgb> palette;
  for (int i = 0; i < entries; ++i) palette.push_back(Entry(i));
  // The count is captured by value because the lambda is stored in the case and outlives this
  // function.
  auto index = [entries](int x, int y) { return (x + 3 * y) % entries; };
  return {kind + "_pal" + std::to_string(bpp),
          BmpBuilder{.width = kW, .height = kH, .bpp = bpp, .headerSize = headerSize, .palette = palette,
                     .pixel = [index](int x, int y) { return static_cast<std::uint32_t>(index(x, y)); }},
          saved,
          [index](int x, int y) {
            // The expected colour comes from Entry and the same index function, not from the
            // palette in the file, so a wrongly read table cannot agree with itself.
            const BmpRgb c = Entry(index(x, y));
            return ColorOf(c.r, c.g, c.b);
          }};
}

FormatCase Rgb24(const std::string& kind, std::uint32_t headerSize, std::uint32_t saved) {
  // One function supplies both the stored pixel and the expected colour. Values too large for a
  // byte wrap around in the cast: x = 12, y = 4 gives 629 for blue, which becomes 117.
  auto colour = [](int x, int y) {
    return ColorOf(static_cast<std::uint8_t>(x * 19 + y * 3), static_cast<std::uint8_t>(y * 47 + x),
               static_cast<std::uint8_t>(x * y * 13 + 5));
  };
  return {kind + "_rgb24",
          BmpBuilder{.width = kW, .height = kH, .bpp = 24, .headerSize = headerSize,
                     .pixel = [colour](int x, int y) { return BmpBuilder::Rgb24(colour(x, y)); }},
          saved, colour};
}

// A 16- or 32-bit case with these masks; alpha (and unused bits) get values that must
// not change the colours.
FormatCase Masked(const std::string& name, std::uint32_t headerSize, std::uint32_t saved, int bpp,
                  std::uint32_t compression, std::vector<std::uint32_t> masks) {
  // A channel as its mask, the position of its lowest bit and the value it has with all its bits
  // set. For 0x7E0 that is a shift of 5 and a max of 63.
  struct Ch {
    std::uint32_t mask, shift, max;
  };
  auto channel = [](std::uint32_t m) {
    Ch c{m, 0, 0};
    // A zero mask has no lowest bit, so the loop below would shift past the width of the type.
    if (m == 0) return c;
    while (((m >> c.shift) & 1) == 0) ++c.shift;
    // Right only for a mask without holes, as all the masks used here are.
    c.max = m >> c.shift;
    return c;
  };
  const Ch r = channel(masks[0]), g = channel(masks[1]), b = channel(masks[2]);
  const Ch a = channel(masks.size() > 3 ? masks[3] : 0);
  const std::uint32_t used = masks[0] | masks[1] | masks[2] | (masks.size() > 3 ? masks[3] : 0);
  // Bits that belong to no channel, kept within the pixel's size: 0x8000 for a 5-5-5 layout in 16
  // bits, none for 5-6-5.
  const std::uint32_t spare = ~used & (bpp == 16 ? 0xFFFFu : 0xFFFFFFFFu);
  // The modulus keeps a value within its channel. The three channels use different multipliers, so
  // two of them swapped by the loader would give other colours.
  auto rv = [r](int x, int y) { return static_cast<std::uint32_t>(x * 7 + y * 131) % (r.max + 1); };
  auto gv = [g](int x, int y) { return static_cast<std::uint32_t>(x * 29 + y * 3) % (g.max + 1); };
  auto bv = [b](int x, int y) { return static_cast<std::uint32_t>(x * 5 + y * 17 + 1) % (b.max + 1); };
  int tolerance = 0;
  for (const Ch& c : {r, g, b}) {
    int width = 0;
    for (std::uint32_t m = c.max; m != 0; m >>= 1) ++width;
    // The largest error of Qt's shift for a channel narrower than 8 bits: 7 for 5 bits, 3 for 6
    // bits, 15 for 4 bits. The worst of the three channels decides for the whole case.
    if (width < 8) tolerance = std::max(tolerance, (1 << (8 - width)) - 1);
  }
  // Qt reads channels wider than 8 bits wrongly, so it is no reference for them.
  for (const Ch& c : {r, g, b})
    if (c.max > 255) tolerance = -1;
  return {name,
          BmpBuilder{.width = kW, .height = kH, .bpp = bpp, .headerSize = headerSize, .compression = compression,
                     .masks = masks,
                     .pixel =
                         [=](int x, int y) {
                           // Opaque alpha, so that Qt's colours are not scaled by it; the
                           // spare bits alternate.
                           const std::uint32_t junk = ((x + y) & 1) != 0 ? spare : 0;
                           // The channel values go to their places, with the alpha bits all set.
                           // The spare bits are set on every other pixel, so a loader that let
                           // them into a colour would produce a checkerboard.
                           return (rv(x, y) << r.shift) | (gv(x, y) << g.shift) | (bv(x, y) << b.shift) |
                                  (a.mask) | junk;
                         }},
          saved,
          [=](int x, int y) {
            return ColorOf(WidenByHand(rv(x, y), r.max), WidenByHand(gv(x, y), g.max), WidenByHand(bv(x, y), b.max));
          },
          tolerance};
}

std::vector<FormatCase> FormatCases() {
  struct Kind {
    std::string name;
    std::uint32_t size, saved;
    // Lets in the 2-bit depth and the 16- and 32-bit layouts, which are not built for the core and
    // OS/2 headers.
    bool windows;
  };
  const Kind kinds[] = {{"core", 12, 12, false}, {"os2v2_16", 16, 40, false}, {"os2v2_64", 64, 40, false},
                        {"info", 40, 40, true},  {"v2", 52, 52, true},        {"v3", 56, 56, true},
                        {"v4", 108, 108, true},  {"v5", 124, 124, true}};
  std::vector<FormatCase> cases;
  for (const Kind& k : kinds) {
    for (int bpp : {1, 2, 4, 8})
      if (k.windows || bpp != 2) cases.push_back(Indexed(k.name, k.size, k.saved, bpp));
    cases.push_back(Rgb24(k.name, k.size, k.saved));
    // The headers without this flag stop after their palette depths and 24 bits, which makes four
    // cases each against ten for the others.
    if (!k.windows) continue;
    cases.push_back(Masked(k.name + "_rgb16", k.size, k.saved, 16, 0, {0x7C00, 0x3E0, 0x1F}));
    cases.push_back(Masked(k.name + "_rgb32", k.size, k.saved, 32, 0, {0xFF0000, 0xFF00, 0xFF}));
    cases.push_back(Masked(k.name + "_rgb16_565", k.size, k.saved, 16, 3, {0xF800, 0x7E0, 0x1F}));
    cases.push_back(Masked(k.name + "_rgb32_masks_high", k.size, k.saved, 32, 3, {0xFF000000, 0xFF00, 0xFF0000}));
    // Channels of 11 and 10 bits, so values have to be narrowed to 8 bits instead of widened. Qt
    // is no reference here, and the hand calculation stands alone.
    cases.push_back(Masked(k.name + "_rgb32_11_11_10", k.size, k.saved, 32, 3, {0xFFE00000, 0x1FFC00, 0x3FF}));
  }
  // Of the headers used here, these three have room for a fourth mask inside the header itself.
  for (const auto& [name, size] : {std::pair{"v3", 56u}, {"v4", 108u}, {"v5", 124u}}) {
    cases.push_back(Masked(std::string(name) + "_rgba32_10_10_10_2", size, size, 32, 3,
                           {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}));
    cases.push_back(Masked(std::string(name) + "_rgba16_4444", size, size, 16, 3, {0xF00, 0xF0, 0xF, 0xF000}));
  }
  // Compression 6 is written as a V4 header with compression 3 and the same four masks.
  cases.push_back(Masked("info_alphabitfields_rgba32", 40, 108, 32, 6, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}));
  cases.push_back(Masked("info_alphabitfields_rgba16_1555", 40, 108, 16, 6, {0x7C00, 0x3E0, 0x1F, 0x8000}));

  FormatCase topDown = Rgb24("v5_top_down", 124, 124);
  // Changed after the case was built. The expected colours go by displayed position, so they hold
  // for either row order.
  topDown.file.topDown = true;
  cases.push_back(topDown);
  FormatCase gap = Indexed("info_gap_before_pixels", 40, 40, 8);
  gap.file.gap = 37;
  cases.push_back(gap);
  return cases;
}

// Masks sit at the same place inside a header that has them and right after a 40-byte one.
std::uint32_t MaskAt(const Bytes& file, int i) { return Le32(file, 14 + 40 + 4 * static_cast<std::size_t>(i)); }

class round_trip : public ::testing::TestWithParam<FormatCase> {};

// Checks the picture at three points: as loaded, as saved and reloaded, and as Qt sees both files.
// After that it looks at the saved bytes themselves, header fields first and raw pixel data last.
TEST_P(round_trip, load_save_load_keeps_every_pixel) {
  const FormatCase& c = GetParam();
  const Bytes source = c.file.bytes();
  const TBitmap loaded = LoadBytes(source);
  Picture want{kW, kH, {}, {}};
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) want.pixels.push_back(c.expected(x, y));
  ASSERT_TRUE(SamePicture(PictureOf(loaded), want)) << "as loaded";
  EXPECT_EQ(loaded.Format().bitsPerPixel, c.file.bpp);
  const QImage qtSource = QtRead(source);
  if (!qtSource.isNull() && c.qtTolerance >= 0)
    EXPECT_TRUE(SamePicture(PictureOf(qtSource), want, c.qtTolerance)) << "Qt, source";

  const Bytes saved = SaveBytes(loaded);
  const TBitmap again = LoadBytes(saved);
  EXPECT_TRUE(SamePicture(PictureOf(again), want)) << "reloaded";
  EXPECT_EQ(again.Format().bitsPerPixel, c.file.bpp);
  EXPECT_EQ(again.Palette(), loaded.Palette());
  const QImage qtSaved = QtRead(saved);
  // Qt reads every kind we write except 52- and 56-byte headers and 2 bits per pixel.
  const bool qtKnows = c.savedHeaderSize != 52 && c.savedHeaderSize != 56 && c.file.bpp != 2;
  // Checked in both directions: a file that Qt should know must be readable, and one that it
  // should not know must be refused. If Qt learns a new kind, this line fails and the condition
  // above needs changing.
  EXPECT_EQ(qtSaved.isNull(), !qtKnows) << "Qt's reading of our file";
  if (!qtSaved.isNull() && c.qtTolerance >= 0)
    EXPECT_TRUE(SamePicture(PictureOf(qtSaved), want, c.qtTolerance)) << "Qt, saved";

  // Header kind and sizes.
  ASSERT_GE(saved.size(), 26u);
  const std::uint32_t headerSize = Le32(saved, bmpoff::kHeaderSize);
  EXPECT_EQ(headerSize, c.savedHeaderSize);
  EXPECT_EQ(Le32(saved, bmpoff::kFileSize), saved.size());
  const std::size_t stride = BmpBuilder::Stride(kW, c.file.bpp);
  const std::size_t offBits = Le32(saved, bmpoff::kOffBits);
  // Keeps the comparison of raw pixel bytes at the end of the test within the saved file.
  ASSERT_LE(offBits + stride * kH, saved.size());
  if (headerSize == 12) {
    // A core header has 16-bit sizes, so its bit count sits at byte 10 of the header and not where
    // the longer headers have it.
    EXPECT_EQ(Le16(saved, 14 + 10), c.file.bpp);
    // A core file carries the whole table, 3 bytes an entry.
    EXPECT_EQ(offBits, 26u + (c.file.bpp <= 8 ? 3u << c.file.bpp : 0u));
  } else {
    EXPECT_EQ(Le16(saved, bmpoff::kBitCount), c.file.bpp);
    EXPECT_EQ(Le32(saved, bmpoff::kSizeImage), stride * kH);
    EXPECT_EQ(Le32(saved, bmpoff::kClrUsed), c.file.bpp <= 8 ? c.file.palette.size() : 0u);
    const std::uint32_t compression = Le32(saved, bmpoff::kCompression);
    if (c.file.compression == 3 || c.file.compression == 6) {
      EXPECT_EQ(compression, 3u);
      // A 52-byte header ends right after the third mask: 14 + 40 + 12 is 66, which is also 14 +
      // 52. A fourth mask would be read from whatever follows the header.
      for (std::size_t i = 0; i < c.file.masks.size() && (headerSize != 52 || i < 3); ++i)
        EXPECT_EQ(MaskAt(saved, static_cast<int>(i)), c.file.masks[i]) << "mask " << i;
    } else {
      EXPECT_EQ(compression, 0u);
    }
    // The row order survives a save as the sign of the height: -5 for a top-down file, 5 for a
    // bottom-up one.
    EXPECT_EQ(static_cast<std::int32_t>(Le32(saved, bmpoff::kHeight)), c.file.topDown ? -kH : kH);
  }
  // The pixel bytes go out as they came in, spare bits and all.
  const Bytes area = c.file.PixelArea();
  EXPECT_TRUE(std::equal(area.begin(), area.end(), saved.begin() + static_cast<std::ptrdiff_t>(offBits)));
}

INSTANTIATE_TEST_SUITE_P(, round_trip, ::testing::ValuesIn(FormatCases()),
                         [](const auto& info) { return info.param.name; });

// ---- What the header keeps ----------------------------------------------------------

TEST(save, keeps_resolution_and_colour_space_fields) {
  // Resolution 1234 x 5678, a calibrated colour space with some end points, intent 8.
  const BmpBuilder file{.width = 3, .height = 2, .bpp = 24, .headerSize = 124,
                        .patches = {{14 + 24, 1234}, {14 + 28, 5678}, {14 + 56, 0}, {14 + 60, 0x11223344},
                                    {14 + 92, 0x55667788}, {14 + 108, 8}}};
  const Bytes source = file.bytes();
  const Bytes saved = SaveBytes(LoadBytes(source));
  // Offsets 24 and 28 hold the resolution, 56 the colour space type, 60 and 92 the first and last
  // words of its end points, and 108 the intent. Checking both ends of the 36-byte block shows
  // whether it was copied in full.
  for (std::size_t at : {14u + 24, 14u + 28, 14u + 56, 14u + 60, 14u + 92, 14u + 108})
    EXPECT_EQ(Le32(saved, at), Le32(source, at)) << "header byte " << at - 14;
}

struct ProfileCase {
  std::string name;
  BmpBuilder file;
  // Empty means that the saved file must carry no profile at all, which the test checks in a
  // branch of its own.
  Bytes profile;  // what the saved file must carry
};
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

class profile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(profile, goes_after_the_pixels_with_its_offset_fixed) {
  const ProfileCase& c = GetParam();
  const Bytes source = c.file.bytes();
  TBitmap bitmap = LoadBytes(source);
  test::SetPixel(bitmap, 0, 0, ColorOf(1, 2, 3));  // a marked image keeps its profile too
  const Bytes saved = SaveBytes(bitmap);
  const std::uint32_t csType = Le32(saved, 14 + 56);
  // The stored profile offset counts from the start of the image header, so the 14 bytes of the
  // file header are added to get a position in the file.
  const std::size_t at = 14 + std::size_t{Le32(saved, 14 + 112)};
  const std::size_t size = Le32(saved, 14 + 116);
  if (c.profile.empty()) {
    EXPECT_EQ(csType, 0x73524742u) << "no profile: sRGB";
    EXPECT_EQ(size, 0u);
    // The file ends with the pixels: three 24-bit pixels take 9 bytes, padded to 12, so the two
    // rows make 24.
    EXPECT_EQ(saved.size(), Le32(saved, bmpoff::kOffBits) + bitmap.Stride() * 2);
    return;
  }
  EXPECT_EQ(csType, Le32(source, 14 + 56));
  ASSERT_EQ(size, c.profile.size());
  // Wherever the profile lay in the source, it is written directly after the pixels: 14 + 124 + 24
  // = 162 here.
  EXPECT_EQ(at, Le32(saved, bmpoff::kOffBits) + bitmap.Stride() * 2);
  ASSERT_EQ(at + size, saved.size());
  EXPECT_TRUE(std::equal(c.profile.begin(), c.profile.end(), saved.begin() + static_cast<std::ptrdiff_t>(at)));
  EXPECT_EQ(LoadBytes(saved).Pixel(0, 0), ColorOf(1, 2, 3));
}

// 17 arbitrary bytes that have to come back unchanged. The length is no multiple of 4, so any
// rounding of the size would show.
const Bytes kIcc = {'a', 'c', 's', 'p', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// The header ends at offset 124 and the pixels take 24 bytes, so without a gap they lie at 124 to
// 147. An offset of 124 + 24 + 2 skips two bytes after them, which leaves 15 of the 17 bytes as
// the profile; 124 + 2 falls inside the pixels and is dropped. In the cut file 5 of 17 bytes are
// left, so the size in the header no longer fits the file.
INSTANTIATE_TEST_SUITE_P(
    , profile,
    ::testing::Values(
        ProfileCase{"embedded_after_pixels", BmpBuilder{.width = 3, .height = 2, .headerSize = 124, .profile = kIcc},
                    kIcc},
        ProfileCase{"linked_name", BmpBuilder{.width = 3, .height = 2, .headerSize = 124,
                                              .profile = {'C', ':', '\\', 'p', '.', 'i', 'c', 'm', 0},
                                              .linkedProfile = true},
                    {'C', ':', '\\', 'p', '.', 'i', 'c', 'm', 0}},
        // The profile sits in the gap before the pixel data (the gap holds 0xEE bytes).
        ProfileCase{"embedded_before_pixels",
                    BmpBuilder{.width = 3, .height = 2, .headerSize = 124, .gap = 6,
                               .patches = {{14 + 56, 0x4D424544}, {14 + 112, 124}, {14 + 116, 6}}},
                    Bytes(6, 0xEE)},
        // Bytes between the pixels and the profile: it is still found (a fuzz find).
        ProfileCase{"embedded_after_a_gap_past_the_pixels",
                    BmpBuilder{.width = 3, .height = 2, .headerSize = 124, .profile = kIcc,
                               .patches = {{14 + 112, 124 + 24 + 2}, {14 + 116, 15}}},
                    Bytes(kIcc.begin() + 2, kIcc.end())},
        // A profile that starts inside the pixel data is pixels, not a profile.
        ProfileCase{"profile_inside_the_pixels_is_dropped",
                    BmpBuilder{.width = 3, .height = 2, .headerSize = 124, .profile = kIcc,
                               .patches = {{14 + 112, 124 + 2}, {14 + 116, 6}}},
                    {}},
        ProfileCase{"cut_off_profile_is_dropped",
                    BmpBuilder{.width = 3, .height = 2, .headerSize = 124, .profile = kIcc, .cutAt = 14 + 124 + 24 + 5},
                    {}},
        ProfileCase{"profile_inside_the_headers_is_dropped",
                    BmpBuilder{.width = 3, .height = 2, .headerSize = 124,
                               .patches = {{14 + 56, 0x4D424544}, {14 + 112, 0}, {14 + 116, 40}}},
                    {}}),
    [](const auto& info) { return info.param.name; });

TEST(save, a_grown_palette_is_written_with_its_new_count) {
  TBitmap bitmap = LoadBytes(BmpBuilder{.width = 2, .height = 1, .bpp = 8, .palette = {{0, 0, 0}, {9, 9, 9}}}.bytes());
  std::vector<RGBQuad> palette = bitmap.Palette();
  palette.push_back({30, 20, 10, 0});  // blue, green, red
  palette.push_back({255, 255, 255, 0});
  bitmap.SetPalette(palette);
  // (10, 20, 30) is the first of the two entries just added, so the pixel gets a colour that the
  // loaded palette did not have.
  test::SetPixel(bitmap, 1, 0, ColorOf(10, 20, 30));
  const Bytes saved = SaveBytes(bitmap);
  // The count follows the current palette, not the two colours of the source file, and the pixel
  // offset moves with it: four entries of 4 bytes after byte 54.
  EXPECT_EQ(Le32(saved, bmpoff::kClrUsed), 4u);
  EXPECT_EQ(Le32(saved, bmpoff::kOffBits), 54u + 16u);
  const TBitmap again = LoadBytes(saved);
  EXPECT_EQ(again.Palette(), palette);
  EXPECT_EQ(again.Pixel(1, 0), ColorOf(10, 20, 30));
  EXPECT_EQ(PictureOf(QtRead(saved)).At(1, 0), ColorOf(10, 20, 30));

  // One entry more than an 8-bit index can reach. The call has to fail and leave the four-entry
  // palette in place.
  palette.resize(257);
  EXPECT_THROW(bitmap.SetPalette(palette), EInvalidGraphic);
  EXPECT_EQ(bitmap.Palette().size(), 4u);
}

TEST(save, an_empty_image_saves_as_zero_bytes) {
  const TBitmap empty = LoadBytes({});
  EXPECT_TRUE(SaveBytes(empty).empty());
}

}  // namespace
}  // namespace tramelka::test
