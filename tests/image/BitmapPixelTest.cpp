// Pixel access through the canvas, conversion to 24 bits, creation and moves.

#include <gtest/gtest.h>

#include <functional>

#include "BitmapTestSupport.h"
#include "image/bmp/BmpWriter.h"
#include "core/Exceptions.h"
#include "support/BmpBuilder.h"
#include "support/SetPixel.h"

namespace tramelka::test {
namespace {

// Checks bitmap pixels by writing with test::SetPixel, reading back through Pixel, then saving and
// reloading, so memory and file have to agree. Set cases carry a factory instead of a bitmap, and
// the test body calls it to get a fresh 3x3 image. Conversion cases describe a BMP file, which is
// loaded, streamed through the writer as 24-bit rows while still unconverted, and then converted
// in place, and the two outputs must be byte for byte equal. The remaining tests cover memory
// limits, refused formats, reloading and the state a move leaves behind.
PixelFormat Depth(int bpp) {
  PixelFormat f;
  f.bitsPerPixel = bpp;
  return f;
}

// The masks go in as given, with no check here, which lets the creation test pass one with a gap.
// An alpha mask left at 0 claims no bits.
PixelFormat Masks(int bpp, std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 0) {
  PixelFormat f;
  f.bitsPerPixel = bpp;
  f.red.mask = r;
  f.green.mask = g;
  f.blue.mask = b;
  f.alpha.mask = a;
  return f;
}

// RGBQuad holds blue first, so the arguments are turned round here and cases can be written in
// red, green, blue order.
RGBQuad Quad(int r, int g, int b) {
  return {static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(r), 0};
}

// The palette is captured by value because the factory runs long after this function has returned;
// a reference to the parameter would dangle.
std::function<TBitmap()> WithPalette(int bpp, std::vector<RGBQuad> palette) {
  return [=] {
    TBitmap b = TBitmap::Create(3, 3, Depth(bpp));
    b.SetPalette(palette);
    return b;
  };
}

std::function<TBitmap()> Plain(PixelFormat format) {
  return [=] { return TBitmap::Create(3, 3, format); };
}

struct SetCase {
  std::string name;
  std::function<TBitmap()> make;
  TColor in;
  TColor out;  // what reads back: the nearest colour the format holds
};
// GoogleTest finds this by argument lookup and prints the case name in place of the object's raw
// bytes.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

class set_pixel : public ::testing::TestWithParam<SetCase> {};

TEST_P(set_pixel, stores_the_nearest_colour_the_format_holds) {
  const SetCase& c = GetParam();
  TBitmap bitmap = c.make();
  // Taken before the write so that the neighbours can be compared afterwards. Pixel (1,1) of a 3x3
  // image has one on each side, and below 8 bits (0,1) shares its byte, so a write that spills
  // over shows up.
  const Picture before = PictureOf(bitmap);
  test::SetPixel(bitmap, 1, 1, c.in);
  EXPECT_EQ(ColourText(bitmap.Pixel(1, 1)), ColourText(c.out));
  // ColourText prints red, green and blue only, so the top byte needs its own check.
  EXPECT_EQ(bitmap.Pixel(1, 1) >> 24, 0u);
  for (auto [x, y] : {std::pair{0, 1}, {2, 1}, {1, 0}, {1, 2}})
    EXPECT_EQ(bitmap.Pixel(x, y), before.At(x, y)) << "neighbour " << x << "," << y;
  // And the file says the same.
  EXPECT_EQ(LoadBytes(SaveBytes(bitmap)).Pixel(1, 1), c.out);
}

const std::vector<RGBQuad> kBlackWhite = {Quad(0, 0, 0), Quad(255, 255, 255)};

// Palette cases use squared distance: (180,60,60) is 80²+40²+40² = 9600 from grey 100 but
// 75²+60²+60² = 12825 from red, so grey wins although red's largest channel difference is smaller.
// In the tie both entries are 50 away and index 0 is taken. Mask cases round to the nearest level
// and scale back: 128 in 5 bits is level 16 of 31, read as 132; in 6 bits it is 32 of 63, read as
// 130; 40 in 3 bits is 1 of 7, read as 36.
INSTANTIATE_TEST_SUITE_P(
    , set_pixel,
    ::testing::Values(
        SetCase{"pal1_light_grey_goes_white", WithPalette(1, kBlackWhite), ColorOf(200, 200, 200), ColorOf(255, 255, 255)},
        SetCase{"pal1_127_is_nearer_black", WithPalette(1, kBlackWhite), ColorOf(127, 127, 127), ColorOf(0, 0, 0)},
        SetCase{"pal2_nearest_of_four",
                WithPalette(2, {Quad(0, 0, 0), Quad(0, 0, 255), Quad(0, 255, 0), Quad(255, 0, 0)}), ColorOf(200, 40, 90),
                ColorOf(255, 0, 0)},
        SetCase{"pal4_by_squared_distance_not_per_channel",
                WithPalette(4, {Quad(0, 0, 0), Quad(255, 0, 0), Quad(100, 100, 100)}), ColorOf(180, 60, 60),
                ColorOf(100, 100, 100)},
        SetCase{"pal8_a_tie_takes_the_first_entry", WithPalette(8, {Quad(10, 0, 0), Quad(0, 10, 0)}), ColorOf(5, 5, 0),
                ColorOf(10, 0, 0)},
        SetCase{"pal8_exact_entry", WithPalette(8, {Quad(1, 1, 1), Quad(77, 78, 79), Quad(80, 80, 80)}),
                ColorOf(77, 78, 79), ColorOf(77, 78, 79)},
        SetCase{"rgb16_555", Plain(Masks(16, 0x7C00, 0x3E0, 0x1F)), ColorOf(255, 128, 0), ColorOf(255, 132, 0)},
        SetCase{"rgb16_565", Plain(Masks(16, 0xF800, 0x7E0, 0x1F)), ColorOf(255, 128, 0), ColorOf(255, 130, 0)},
        SetCase{"rgba16_4444", Plain(Masks(16, 0xF00, 0xF0, 0xF, 0xF000)), ColorOf(100, 200, 7), ColorOf(102, 204, 0)},
        SetCase{"rgb24_exact", Plain(Depth(24)), ColorOf(1, 2, 3), ColorOf(1, 2, 3)},
        SetCase{"rgb32_exact", Plain(Masks(32, 0xFF0000, 0xFF00, 0xFF)), ColorOf(250, 1, 128), ColorOf(250, 1, 128)},
        SetCase{"rgb32_10_bit_channels", Plain(Masks(32, 0x3FF00000, 0xFFC00, 0x3FF)), ColorOf(255, 0, 128),
                ColorOf(255, 0, 128)},
        SetCase{"rgb32_3_bit_channels", Plain(Masks(32, 0x1C0, 0x38, 0x7)), ColorOf(40, 150, 255), ColorOf(36, 146, 255)},
        SetCase{"top_byte_below_0x80_is_a_plain_colour", Plain(Depth(24)), 0x01030201u, ColorOf(1, 2, 3)}),
    [](const auto& info) { return info.param.name; });

// The pixel functions return raw stored values with the colour bits clear and some spare bits set.
// A SetPixel that wrote whole pixels instead of merging under the colour masks would change those
// spare bits.
TEST_F(set_pixel, leaves_alpha_and_unused_bits_as_they_were) {
  struct Row {
    const char* name;
    BmpBuilder file;
    std::uint32_t spare;  // bits that are no colour
  } rows[] = {
      {"rgb32_fourth_byte", BmpBuilder{.width = 2, .height = 2, .bpp = 32, .pixel = [](int, int) { return 0x7F000000u; }},
       0xFF000000u},
      {"rgb16_top_bit", BmpBuilder{.width = 2, .height = 2, .bpp = 16, .pixel = [](int, int) { return 0x8000u; }},
       0x8000u},
      {"rgba16_4444_alpha",
       BmpBuilder{.width = 2, .height = 2, .bpp = 16, .headerSize = 108, .compression = 3,
                  .masks = {0xF00, 0xF0, 0xF, 0xF000}, .pixel = [](int, int) { return 0xA000u; }},
       0xF000u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TBitmap bitmap = LoadBytes(row.file.bytes());
    // White sets all the colour bits and black clears them, so spare bits are checked against both
    // extremes.
    test::SetPixel(bitmap, 1, 0, ColorOf(255, 255, 255));
    test::SetPixel(bitmap, 0, 0, ColorOf(0, 0, 0));
    const int bytes = row.file.bpp / 8;
    for (int x = 0; x < 2; ++x) {
      std::uint32_t v = 0;
      // Rebuilds the stored little-endian value from its last byte down: bytes 00 80 give 0x8000.
      for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | bitmap.ScanLine(0)[x * bytes + i];
      EXPECT_EQ(v & row.spare, row.file.pixel(x, 0) & row.spare) << "x " << x;
    }
    EXPECT_EQ(bitmap.Pixel(1, 0), ColorOf(255, 255, 255));
  }
}

// Each coordinate is one step outside a different edge. The result 0xFFFFFFFF cannot be confused
// with white, which reads as 0x00FFFFFF.
TEST(pixel, outside_the_image_reads_invalid_and_writes_nothing) {
  TBitmap bitmap = TBitmap::Create(2, 2, Depth(24));
  const Bytes before = SaveBytes(bitmap);
  for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}}) {
    EXPECT_EQ(bitmap.Pixel(x, y), 0xFFFFFFFFu);
    test::SetPixel(bitmap, x, y, ColorOf(9, 9, 9));
  }
  EXPECT_EQ(SaveBytes(bitmap), before);
  // A row request outside 0 to 1 throws, unlike Pixel, which returns a marker value.
  EXPECT_THROW(bitmap.ScanLine(2), EInvalidGraphic);
  EXPECT_THROW(bitmap.ScanLine(-1), EInvalidGraphic);
}

// ---- ConvertTo24Bit -----------------------------------------------------------------

struct ConvertCase {
  std::string name;
  BmpBuilder file;
};
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class convert_to_24_bit : public ::testing::TestWithParam<ConvertCase> {};

// Masks start after the 14-byte file header and the first 40 bytes of the info header, so mask 0
// is at 54 and alpha, mask 3, at 66. The test uses this only for headers of 108 bytes or more,
// which have these fields.
std::uint32_t MaskWord(const Bytes& file, int i) { return Le32(file, 14 + 40 + 4 * static_cast<std::size_t>(i)); }

// Gives varied but repeatable pixel values. The sum is computed in int before the cast, so images
// must stay small: an x * y of 128 would already overflow, while the cases here reach 16.
std::uint32_t Mix(int x, int y) { return static_cast<std::uint32_t>(x * 0x35C17 + y * 0x71E3 + x * y * 0x1010101); }

TEST_P(convert_to_24_bit, keeps_the_colours_and_writes_a_consistent_24_bit_header) {
  const BmpBuilder& file = GetParam().file;
  TBitmap bitmap = LoadBytes(file.bytes());
  const Picture before = PictureOf(bitmap);
  // The writer fed 24-bit headers and converted rows one at a time writes what conversion
  // and a plain save write, and asks for every stored row once.
  struct Converted final : bmp::SavedRows {
    // Members initialise in declaration order: bitmap has to precede convert, which reads its
    // format, palette and width, and stride has to precede row.
    const TBitmap& bitmap;
    const Picture& before;
    const RowTo24Bit convert{bitmap.Format(), bitmap.Palette(), bitmap.Width()};
    const std::size_t stride = BmpBuilder::Stride(bitmap.Width(), 24);
    std::vector<std::uint8_t> row = std::vector<std::uint8_t>(stride);
    std::vector<int> seen = std::vector<int>(static_cast<std::size_t>(bitmap.Height()), 0);
    std::size_t next = 0;
    Converted(const TBitmap& b, const Picture& p) : bitmap(b), before(p) {}
    // Gives out one converted row per call in stored order, then an empty Run to finish. The
    // buffer is reused, so a row is valid only until the next call.
    Run Next() override {
      if (next == static_cast<std::size_t>(bitmap.Height())) return {};
      // The writer counts rows as the file stores them, while ScanLine and the picture count from
      // the top, hence the mapping.
      const auto y = static_cast<std::int32_t>(bitmap.Data().StoredRow(static_cast<std::int32_t>(next)));
      ++seen.at(static_cast<std::size_t>(y));
      convert.Row(bitmap.ScanLine(y), row.data(), stride);
      const TColor c = before.At(0, y);
      // A 24-bit pixel is stored blue, green, red, so bytes 0 and 2 would reveal swapped channels.
      EXPECT_EQ(row[0], BlueOf(c)) << "row " << y;
      EXPECT_EQ(row[2], RedOf(c)) << "row " << y;
      return {row.data(), next++, 1};
    }
  } rows(bitmap, before);
  const Image& data = bitmap.Data();
  // Describes the 24-bit result without being given any pixels; those come from rows.
  Image headers24;
  headers24.width = data.width;
  headers24.height = data.height;
  headers24.topDown = data.topDown;
  headers24.format = bmp::PlainFormat(24);
  headers24.stride = rows.stride;
  headers24.source = data.source;
  MemorySink streamed;
  // Has to run before ConvertTo24Bit, because rows reads the bitmap in its original format.
  bmp::WriteBmp(headers24, rows, streamed);
  EXPECT_EQ(rows.seen, std::vector<int>(rows.seen.size(), 1));
  EXPECT_EQ(bitmap.Format().bitsPerPixel, file.bpp) << "the image itself is not converted";
  bitmap.ConvertTo24Bit();
  EXPECT_EQ(bitmap.Format().bitsPerPixel, 24);
  EXPECT_TRUE(bitmap.Palette().empty());
  EXPECT_EQ(bitmap.PaletteCapacity(), 0u);
  EXPECT_EQ(bitmap.Stride(), BmpBuilder::Stride(file.width, 24));
  EXPECT_TRUE(SamePicture(PictureOf(bitmap), before));
  EXPECT_EQ(streamed.Bytes(), SaveBytes(bitmap));
  // Now every colour fits.
  test::SetPixel(bitmap, 0, 0, ColorOf(3, 141, 59));
  EXPECT_EQ(bitmap.Pixel(0, 0), ColorOf(3, 141, 59));

  // Saved after the edit above, so the reload and Qt comparisons below include the changed pixel.
  const Bytes saved = SaveBytes(bitmap);
  const std::uint32_t headerSize = Le32(saved, bmpoff::kHeaderSize);
  EXPECT_EQ(headerSize, file.headerSize);
  // The 12-byte core header keeps its bit count at offset 10 and has no compression or mask
  // fields. Pixels at 14 + 12 = 26 mean that no palette was written.
  if (headerSize == 12) {
    EXPECT_EQ(Le16(saved, 14 + 10), 24);
    EXPECT_EQ(Le32(saved, bmpoff::kOffBits), 26u);
  } else {
    EXPECT_EQ(Le16(saved, bmpoff::kBitCount), 24);
    EXPECT_EQ(Le32(saved, bmpoff::kCompression), 0u);
    EXPECT_EQ(Le32(saved, bmpoff::kClrUsed), 0u);
    EXPECT_EQ(Le32(saved, bmpoff::kOffBits), 14u + headerSize);
    if (headerSize >= 108) {
      EXPECT_EQ(MaskWord(saved, 0), 0xFF0000u);
      EXPECT_EQ(MaskWord(saved, 1), 0xFF00u);
      EXPECT_EQ(MaskWord(saved, 2), 0xFFu);
      EXPECT_EQ(MaskWord(saved, 3), 0u);
    }
  }
  const TBitmap again = LoadBytes(saved);
  EXPECT_EQ(again.Format().bitsPerPixel, 24);
  EXPECT_TRUE(SamePicture(PictureOf(again), PictureOf(bitmap)));
  const QImage qt = QtRead(saved);
  ASSERT_FALSE(qt.isNull());
  EXPECT_TRUE(SamePicture(PictureOf(qt), PictureOf(bitmap)));
}

INSTANTIATE_TEST_SUITE_P(
    , convert_to_24_bit,
    ::testing::Values(
        ConvertCase{"core_pal1", BmpBuilder{.width = 9, .height = 3, .bpp = 1, .headerSize = 12, .pixel = Mix}},
        ConvertCase{"info_pal2", BmpBuilder{.width = 9, .height = 3, .bpp = 2, .pixel = Mix}},
        ConvertCase{"info_pal4_short_palette_and_stray_index",
                    BmpBuilder{.width = 7, .height = 3, .bpp = 4, .palette = {{1, 2, 3}, {200, 100, 0}, {9, 9, 250}},
                               .pixel = Mix}},
        ConvertCase{"v5_pal8_top_down",
                    BmpBuilder{.width = 5, .height = 4, .bpp = 8, .headerSize = 124, .topDown = true, .pixel = Mix}},
        ConvertCase{"v5_pal8_with_profile",
                    BmpBuilder{.width = 6, .height = 3, .bpp = 8, .headerSize = 124, .pixel = Mix,
                               .profile = {'a', 'c', 's', 'p', 1, 2, 3}}},
        ConvertCase{"v4_rgb16_565",
                    BmpBuilder{.width = 5, .height = 4, .bpp = 16, .headerSize = 108, .compression = 3,
                               .masks = {0xF800, 0x7E0, 0x1F}, .pixel = Mix}},
        ConvertCase{"info_rgba32_alphabitfields",
                    BmpBuilder{.width = 5, .height = 4, .bpp = 32, .compression = 6,
                               .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, .pixel = Mix}}),
    [](const auto& info) { return info.param.name; });

// At 1 bit, 100 pixels take 13 bytes, padded to 16, so the image needs 1600 bytes of the 10 000
// allowed. A refused conversion must leave format and pixels usable.
TEST_F(convert_to_24_bit, over_the_memory_limit_leaves_the_image_as_it_was) {
  // The 1-bit image fits the limit, 30 000 bytes of 24-bit do not.
  TBitmap bitmap = TBitmap::Create(100, 100, Depth(1), 100 * 100);
  bitmap.SetPalette(kBlackWhite);
  test::SetPixel(bitmap, 5, 5, ColorOf(255, 255, 255));
  EXPECT_THROW(bitmap.ConvertTo24Bit(), EOutOfMemory);
  EXPECT_EQ(bitmap.Format().bitsPerPixel, 1);
  EXPECT_EQ(bitmap.Pixel(5, 5), ColorOf(255, 255, 255));
}

// ---- Creation, state and moves ------------------------------------------------------

TEST(create, gives_zero_pixels_and_refuses_what_it_cannot_hold) {
  const TBitmap rgb = TBitmap::Create(3, 2, Depth(24));
  EXPECT_EQ(rgb.Width(), 3);
  EXPECT_EQ(rgb.Height(), 2);
  EXPECT_EQ(rgb.Pixel(2, 1), ColorOf(0, 0, 0));

  const TBitmap wide0 = TBitmap::Create(0, 5, Depth(24));  // rows but no columns
  EXPECT_EQ(wide0.Height(), 5);
  EXPECT_FALSE(wide0.Empty());
  // An image without columns is not Empty, yet saving it writes no bytes, so Empty does not
  // predict whether a save gives a file.
  EXPECT_TRUE(SaveBytes(wide0).empty());

  EXPECT_THROW(TBitmap::Create(-1, 2, Depth(24)), EInvalidGraphic);
  EXPECT_THROW(TBitmap::Create(2, 2, Depth(12)), EInvalidGraphic);
  // The three masks do not overlap; red is refused because 0xF0F0 is two separate runs of bits.
  EXPECT_THROW(TBitmap::Create(2, 2, Masks(16, 0xF0F0, 0xF00, 0xF)), EInvalidGraphic);
  EXPECT_THROW(TBitmap::Create(1000, 1000, Depth(8), 1000), EOutOfMemory);
}

TEST(state, loading_replaces_an_edited_image) {
  TBitmap bitmap = LoadBytes(BmpBuilder{.width = 2, .height = 2}.bytes());
  test::SetPixel(bitmap, 0, 0, ColorOf(1, 1, 1));
  const Bytes fresh = BmpBuilder{.width = 4, .height = 1}.bytes();
  MemorySource source(fresh);
  bitmap.LoadFromStream(source);
  EXPECT_EQ(bitmap.Width(), 4);
  EXPECT_EQ(SaveBytes(bitmap), fresh);
}

TEST(move, the_pixels_follow_the_move) {
  TBitmap a = TBitmap::Create(2, 2, Depth(24));
  test::SetPixel(a, 1, 1, ColorOf(7, 8, 9));
  TBitmap b(std::move(a));
  EXPECT_EQ(b.Pixel(1, 1), ColorOf(7, 8, 9));
  // Writing after the move shows that the new owner can be edited as well as read.
  test::SetPixel(b, 0, 0, ColorOf(1, 2, 3));
  EXPECT_EQ(b.Pixel(0, 0), ColorOf(1, 2, 3));

  TBitmap c;
  c = std::move(b);
  EXPECT_EQ(c.Pixel(0, 0), ColorOf(1, 2, 3));
  // What is left behind acts as an empty image.
  for (TBitmap* gone : {&a, &b}) {
    EXPECT_TRUE(gone->Empty());
    EXPECT_EQ(gone->Pixel(0, 0), 0xFFFFFFFFu);
    test::SetPixel(*gone, 0, 0, ColorOf(1, 1, 1));
    EXPECT_TRUE(SaveBytes(*gone).empty());
    EXPECT_EQ(gone->Format().bitsPerPixel, 24);
    EXPECT_TRUE(gone->Palette().empty());
  }
  // And it can be loaded again.
  const Bytes file = BmpBuilder{.width = 3, .height = 1}.bytes();
  MemorySource source(file);
  a.LoadFromStream(source);
  EXPECT_EQ(a.Width(), 3);
}

}  // namespace
}  // namespace tramelka::test
