// Loading BMP files: what every kind of broken or unusual file gives, cut-short pixel
// data, row order, RLE and the colour table's edge cases.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <typeinfo>

#include "BitmapTestSupport.h"
#include "core/Exceptions.h"
#include "files/FileSystem.h"
#include "support/BmpBuilder.h"
#include "support/Raises.h"

namespace tramelka::test {
namespace {

// Checks how BMP files load, using files that BmpBuilder makes in memory. LoadCases and
// ExtremeCases fill one table for a single parameterized test, and each row names the result its
// load must give. The later suites derive several files from one builder value (cut short, padded
// with zeros, top-down) and compare the loaded pictures with each other, with Qt's reading, or
// with indices written out by hand. Each case struct carries a name that becomes part of the
// test's name, and its PrintTo overload prints that name when a case fails.
enum class Outcome { Empty, Loads, ReadError, InvalidGraphic, OutOfMemory };

// One row of the load table. Rows are written as aggregates, so trailing fields can be left off: a
// row that stops after its outcome gets the default limit and a size of 0 x 0.
struct LoadCase {
  std::string name;
  Bytes bytes;
  Outcome outcome;
  std::uint64_t limit = 0;  // pixel memory limit for the case; 0 = default
  // Compared for Outcome::Loads alone. A row that loads must therefore give its size, or the test
  // would expect 0 x 0.
  int width = 0, height = 0;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of LoadCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

// Builds a file with one field overwritten: size is the width of the field in bytes, 2 for the
// magic or the bit count, 4 for the rest used here. The builder comes by value, so adding the
// patch leaves a shared constant such as kRgb as it was.
Bytes Patched(BmpBuilder b, std::size_t at, std::uint32_t value, int size) {
  b.patches.push_back({at, value, size});
  return b.bytes();
}

// The valid base file for the patched rows: with one field changed, that field alone accounts for
// the refusal.
const BmpBuilder kRgb{.width = 4, .height = 3, .bpp = 24};
const BmpBuilder kPal8{.width = 4, .height = 3, .bpp = 8};

std::vector<LoadCase> LoadCases() {
  const Bytes good = kRgb.bytes();
  // The PNG signature, padded to 64 bytes. That is longer than the 14-byte file header plus a
  // 40-byte image header, so the row tests the wrong magic and not a file that is too short, which
  // would be a read error.
  Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  png.resize(64, 0);
  // The patch value is unsigned; -5 becomes 0xFFFFFFFB, the bit pattern that a signed 32-bit field
  // reads back as -5.
  const std::uint32_t minusFive = static_cast<std::uint32_t>(-5);
  // Cut positions count from the start of the file: 14 bytes of file header and 40 of image header
  // make 54, so 54 + 6 ends inside the second 4-byte mask, and 54 + 402 inside a 1024-byte colour
  // table. The two rows with a limit share one image: 1024 pixels take 3072 bytes a row, no
  // padding needed, and 1024 rows make exactly 3 << 20. That much is allowed when the limit equals
  // it and refused at 1 << 20. For the overlapping masks, 0xF800 and 0x0FE0 share bit 0x0800.
  return {
      {"zero_bytes_is_an_empty_image", {}, Outcome::Empty},
      {"one_byte", {'B'}, Outcome::ReadError},
      {"thirteen_bytes", Bytes(good.begin(), good.begin() + 13), Outcome::ReadError},
      {"png_named_bmp", png, Outcome::InvalidGraphic},
      {"bitmap_array_magic", Patched(kRgb, bmpoff::kMagic, 0x4142, 2), Outcome::InvalidGraphic},
      {"planes_2", BmpBuilder{.width = 4, .height = 3, .planes = 2}.bytes(), Outcome::InvalidGraphic},
      {"planes_0", BmpBuilder{.width = 4, .height = 3, .planes = 0}.bytes(), Outcome::InvalidGraphic},
      {"core_planes_2", BmpBuilder{.width = 4, .height = 3, .headerSize = 12, .planes = 2}.bytes(),
       Outcome::InvalidGraphic},
      {"ends_after_file_header", BmpBuilder{.cutAt = 14}.bytes(), Outcome::ReadError},
      {"ends_inside_image_header", BmpBuilder{.cutAt = 30}.bytes(), Outcome::ReadError},
      {"ends_inside_v5_header", BmpBuilder{.headerSize = 124, .cutAt = 14 + 100}.bytes(), Outcome::ReadError},
      {"ends_inside_core_header", BmpBuilder{.headerSize = 12, .cutAt = 14 + 10}.bytes(), Outcome::ReadError},
      {"ends_inside_masks",
       BmpBuilder{.width = 4, .height = 3, .bpp = 16, .compression = 3, .cutAt = 54 + 6}.bytes(),
       Outcome::ReadError},
      {"ends_inside_alpha_mask",
       BmpBuilder{.width = 4, .height = 3, .bpp = 32, .compression = 6, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                  .cutAt = 54 + 14}
           .bytes(),
       Outcome::ReadError},
      {"ends_inside_colour_table", BmpBuilder{.width = 4, .height = 3, .bpp = 8, .cutAt = 54 + 402}.bytes(),
       Outcome::ReadError},
      {"ends_inside_core_colour_table",
       BmpBuilder{.width = 4, .height = 3, .bpp = 8, .headerSize = 12, .cutAt = 26 + 31}.bytes(), Outcome::ReadError},
      {"header_size_66", BmpBuilder{.headerSize = 66}.bytes(), Outcome::InvalidGraphic},
      {"header_size_8", Patched(kRgb, bmpoff::kHeaderSize, 8, 4), Outcome::InvalidGraphic},
      {"header_size_200", Patched(kRgb, bmpoff::kHeaderSize, 200, 4), Outcome::InvalidGraphic},
      {"bit_count_0", Patched(kRgb, bmpoff::kBitCount, 0, 2), Outcome::InvalidGraphic},
      {"bit_count_3", Patched(kRgb, bmpoff::kBitCount, 3, 2), Outcome::InvalidGraphic},
      {"bit_count_64", Patched(kRgb, bmpoff::kBitCount, 64, 2), Outcome::InvalidGraphic},
      {"bit_count_30000", Patched(kRgb, bmpoff::kBitCount, 30000, 2), Outcome::InvalidGraphic},
      {"core_bit_count_2", BmpBuilder{.bpp = 2, .headerSize = 12}.bytes(), Outcome::InvalidGraphic},
      {"core_bit_count_16", BmpBuilder{.bpp = 16, .headerSize = 12}.bytes(), Outcome::InvalidGraphic},
      {"width_0", Patched(kRgb, bmpoff::kWidth, 0, 4), Outcome::InvalidGraphic},
      {"width_negative", Patched(kRgb, bmpoff::kWidth, minusFive, 4), Outcome::InvalidGraphic},
      {"height_0", Patched(kRgb, bmpoff::kHeight, 0, 4), Outcome::InvalidGraphic},
      {"height_int32_min", Patched(kRgb, bmpoff::kHeight, 0x80000000u, 4), Outcome::InvalidGraphic},
      {"core_width_0", BmpBuilder{.width = 0, .height = 3, .headerSize = 12}.bytes(), Outcome::InvalidGraphic},
      {"rle8_at_4_bits", BmpBuilder{.bpp = 4, .compression = 1, .pixels = {0, 1}}.bytes(), Outcome::InvalidGraphic},
      {"rle4_at_8_bits", BmpBuilder{.bpp = 8, .compression = 2, .pixels = {0, 1}}.bytes(), Outcome::InvalidGraphic},
      {"bitfields_at_24_bits", BmpBuilder{.bpp = 24, .compression = 3}.bytes(), Outcome::InvalidGraphic},
      {"bitfields_at_8_bits", BmpBuilder{.bpp = 8, .compression = 3}.bytes(), Outcome::InvalidGraphic},
      {"jpeg_inside", Patched(kRgb, bmpoff::kCompression, 4, 4), Outcome::InvalidGraphic},
      {"png_inside", Patched(kRgb, bmpoff::kCompression, 5, 4), Outcome::InvalidGraphic},
      {"compression_7", Patched(kRgb, bmpoff::kCompression, 7, 4), Outcome::InvalidGraphic},
      {"os2_huffman", BmpBuilder{.width = 8, .height = 2, .bpp = 1, .headerSize = 64, .compression = 3}.bytes(),
       Outcome::InvalidGraphic},
      {"os2_rle24", BmpBuilder{.width = 8, .height = 2, .bpp = 24, .headerSize = 64, .compression = 4,
                               .pixels = {0, 1}}.bytes(),
       Outcome::InvalidGraphic},
      {"mask_with_a_hole", BmpBuilder{.bpp = 16, .compression = 3, .masks = {0xF0F0, 0x0F00, 0x000F}}.bytes(),
       Outcome::InvalidGraphic},
      {"masks_overlap", BmpBuilder{.bpp = 16, .compression = 3, .masks = {0xF800, 0x0FE0, 0x001F}}.bytes(),
       Outcome::InvalidGraphic},
      {"alpha_overlaps_red",
       BmpBuilder{.bpp = 32, .compression = 6, .masks = {0xFF0000, 0xFF00, 0xFF, 0x01FF0000}}.bytes(),
       Outcome::InvalidGraphic},
      {"mask_past_16_bits", BmpBuilder{.bpp = 16, .compression = 3, .masks = {0x1F0000, 0x3E0, 0x1F}}.bytes(),
       Outcome::InvalidGraphic},
      {"all_masks_zero", BmpBuilder{.bpp = 32, .compression = 3, .masks = {0, 0, 0}}.bytes(), Outcome::InvalidGraphic},
      {"pixel_data_inside_headers", BmpBuilder{.offBits = 20}.bytes(), Outcome::InvalidGraphic},
      {"clr_used_2_to_the_32_at_8_bits", BmpBuilder{.width = 4, .height = 3, .bpp = 8, .clrUsed = 0xFFFFFFFFu}.bytes(),
       Outcome::Loads, 0, 4, 3},
      {"clr_used_2_to_the_32_at_24_bits", BmpBuilder{.width = 4, .height = 3, .clrUsed = 0xFFFFFFFFu}.bytes(),
       Outcome::Loads, 0, 4, 3},
      {"clr_used_past_the_file", BmpBuilder{.width = 4, .height = 3, .bpp = 8, .clrUsed = 0x10000000u,
                                            .offBits = 0xFFFFFF00u}.bytes(),
       Outcome::ReadError},
      {"pixel_data_past_the_end", BmpBuilder{.width = 4, .height = 3, .offBits = 0xFFFFFF00u}.bytes(), Outcome::Loads,
       0, 4, 3},
      {"absurd_size_fields", BmpBuilder{.width = 4, .height = 3, .sizeImage = 0xFFFFFFF0u, .fileSize = 0xFFFFFFF0u}.bytes(),
       Outcome::Loads, 0, 4, 3},
      {"pixel_memory_over_the_limit", BmpBuilder{.width = 1024, .height = 1024, .pixels = {0}}.bytes(),
       Outcome::OutOfMemory, 1 << 20},
      {"pixel_memory_at_the_limit", BmpBuilder{.width = 1024, .height = 1024, .pixels = {0}}.bytes(), Outcome::Loads,
       3 << 20, 1024, 1024},
      {"pixel_memory_past_64_bits",
       BmpBuilder{.bpp = 32, .patches = {{bmpoff::kWidth, 0x7FFFFFFF}, {bmpoff::kHeight, 0x7FFFFFFF}}}.bytes(),
       Outcome::OutOfMemory},
      {"three_million_by_two_million", BmpBuilder{.width = 3000000, .height = 2000000, .pixels = {0}}.bytes(),
       Outcome::OutOfMemory},
  };
}

// The widest and the tallest image a header can declare, at every depth, in both row
// orders, plain and RLE: each is held to the memory limit before anything is allocated.
std::vector<LoadCase> ExtremeCases() {
  // The largest positive value of a signed 32-bit field. One more would be 0x80000000, a negative
  // height, which is a different case in the table above.
  constexpr std::int32_t kExtreme = 0x7FFFFFFF;
  // 64 MiB, below the smallest image in this table: the widest 1-bit row takes 268435456 bytes, or
  // 256 MiB. A higher limit could let that row through to a real allocation.
  constexpr std::uint64_t kLimit = std::uint64_t{64} << 20;
  struct Kind {
    const char* name;
    int bpp;
    std::uint32_t compression;
  };
  // Compression 2 goes with 4 bits and 1 with 8 bits. The opposite pairs are refused as invalid,
  // as two rows of LoadCases show, and would not reach the memory check.
  const Kind kinds[] = {{"1_bit", 1, 0},   {"4_bit", 4, 0}, {"8_bit", 8, 0}, {"16_bit", 16, 0},
                        {"24_bit", 24, 0}, {"32_bit", 32, 0}, {"rle4", 4, 2}, {"rle8", 8, 1}};
  std::vector<LoadCase> rows;
  for (const Kind& k : kinds)
    for (const bool topDown : {false, true}) {
      // A byte or two of explicit pixel data keeps the file tiny although its header declares
      // gigabytes. For RLE the pair 0, 1 is the end-of-bitmap marker, so the stream itself is
      // valid.
      const Bytes pixels = k.compression != 0 ? Bytes{0, 1} : Bytes{0};
      // Depth and row order go into the name because GoogleTest needs unique names within a suite,
      // made of letters, digits and underscores, for example widest_rle4_top_down.
      const std::string suffix = std::string("_") + k.name + (topDown ? "_top_down" : "_bottom_up");
      // One row of extreme length, which strains the stride calculation: at 32 bits it is
      // 0x7FFFFFFF * 4 = 8589934588 bytes, more than 32-bit arithmetic can hold.
      rows.push_back({"widest" + suffix,
                      BmpBuilder{.width = kExtreme, .height = 1, .bpp = k.bpp, .compression = k.compression,
                                 .topDown = topDown, .pixels = pixels, .sizeImage = 0}
                          .bytes(),
                      Outcome::OutOfMemory, kLimit});
      // One pixel a row, padded to a 4-byte stride at all the depths used here, so the product of
      // stride and height is 8589934588 bytes each time. Here the row is harmless and the
      // multiplication by the height is what has to be wide enough.
      rows.push_back({"tallest" + suffix,
                      BmpBuilder{.width = 1, .height = kExtreme, .bpp = k.bpp, .compression = k.compression,
                                 .topDown = topDown, .pixels = pixels, .sizeImage = 0}
                          .bytes(),
                      Outcome::OutOfMemory, kLimit});
    }
  return rows;
}

std::vector<LoadCase> AllLoadCases() {
  std::vector<LoadCase> rows = LoadCases();
  // The vector returned by ExtremeCases lives until the loop ends, so its rows can be moved out
  // instead of copying their file bytes.
  for (LoadCase& row : ExtremeCases()) rows.push_back(std::move(row));
  return rows;
}

class load : public ::testing::TestWithParam<LoadCase> {};

// Runs one row. The two outcomes that succeed return from inside the switch; the three failures
// break out of it and share the check after it that the old bitmap is still there. A new failing
// outcome must also leave with break, or that check is skipped.
TEST_P(load, gives_the_documented_result) {
  const LoadCase& c = GetParam();
  // 0 stands for the default, so a row cannot ask for a limit of zero bytes.
  const std::uint64_t limit = c.limit != 0 ? c.limit : DefaultPixelMemoryLimit();
  // A failed load must leave the bitmap as it was.
  TBitmap bitmap = TBitmap::Create(2, 2, PixelFormat{});
  // Wrapped in a lambda so that the same call can go to ASSERT_NO_THROW and to Raises. The source
  // is created inside, so a load starts at the first byte of the file.
  auto load = [&] {
    MemorySource source(c.bytes);
    bitmap.LoadFromStream(source, limit);
  };
  switch (c.outcome) {
    case Outcome::Empty:
      // An empty file counts as a successful load: it replaces the 2 x 2 bitmap with an empty one,
      // and saving that gives zero bytes again.
      ASSERT_NO_THROW(load());
      EXPECT_TRUE(bitmap.Empty());
      EXPECT_TRUE(SaveBytes(bitmap).empty());
      return;
    case Outcome::Loads:
      ASSERT_NO_THROW(load());
      EXPECT_EQ(bitmap.Width(), c.width);
      EXPECT_EQ(bitmap.Height(), c.height);
      return;
    case Outcome::ReadError:
      // Both the exception type and its message are passed to the check, so a failure reported
      // with the wrong text does not count as the expected one.
      EXPECT_TRUE(Raises<EReadError>(load, msg::kReadError));
      break;
    case Outcome::InvalidGraphic:
      EXPECT_TRUE(Raises<EInvalidGraphic>(load, msg::kInvalidGraphic));
      break;
    case Outcome::OutOfMemory:
      EXPECT_TRUE(Raises<EOutOfMemory>(load, msg::kOutOfMemory));
      break;
  }
  // 2 x 2 is the size created at the start. No refused row declares that size as its own expected
  // result, so a bitmap that was cleared or resized before the error shows up here.
  EXPECT_EQ(bitmap.Width(), 2);
  EXPECT_EQ(bitmap.Height(), 2);
}

// The empty first argument leaves the suite without a prefix, so a test reads
// load.gives_the_documented_result/one_byte.
INSTANTIATE_TEST_SUITE_P(, load, ::testing::ValuesIn(AllLoadCases()),
                         [](const auto& info) { return info.param.name; });

// ---- Pixel data cut short -----------------------------------------------------------

std::uint32_t Pattern(int x, int y) { return static_cast<std::uint32_t>(x * 0x1F3A07 + y * 0x2B0C55 + 0x402010); }

// One file and the point where its pixel data stops. The test derives both the cut file and its
// reference from the complete builder, so a case states nothing about expected colours.
struct ShortCase {
  std::string name;
  BmpBuilder file;    // complete; cut below
  std::size_t keep;  // bytes of pixel data left in the file
};
void PrintTo(const ShortCase& c, std::ostream* os) { *os << c.name; }

// Also the fixture of a plain TEST_F further down. That test has no parameter and must not call
// GetParam().
class short_data : public ::testing::TestWithParam<ShortCase> {};

// The cut file loads at its header's size and shows what the file holds; the bytes it
// lacks read as zero (palette index 0, or black).
TEST_P(short_data, loads_at_full_size_with_the_rest_zero) {
  const ShortCase& c = GetParam();
  const Bytes full = c.file.bytes();
  // Taken from the built header instead of being computed, so the cut lands correctly whatever the
  // header, colour table and gap take up. For rgb24_mid_row it is 54, and with 23 bytes kept the
  // file ends at 77.
  const std::size_t dataAt = Le32(full, bmpoff::kOffBits);
  BmpBuilder cut = c.file;
  cut.cutAt = dataAt + c.keep;
  // The same file with the missing bytes present and zero, read by Qt.
  BmpBuilder padded = c.file;
  // Starts from the real pixel bytes of the complete file, so that the part before the cut is
  // identical in both files; the next step zeroes the rest.
  padded.pixels = Bytes(full.begin() + static_cast<std::ptrdiff_t>(dataAt), full.end());
  std::fill(padded.pixels.begin() + static_cast<std::ptrdiff_t>(c.keep), padded.pixels.end(), 0);
  // The pixel function is taken away so that the explicit bytes are the one source of pixel data.
  padded.pixel = nullptr;

  const TBitmap bitmap = LoadBytes(cut.bytes());
  EXPECT_EQ(bitmap.Width(), c.file.width);
  EXPECT_EQ(bitmap.Height(), c.file.height);
  // Qt gets the padded file, not the cut one, so the result does not depend on how Qt treats a
  // file that ends early.
  const QImage reference = QtRead(padded.bytes());
  ASSERT_FALSE(reference.isNull());
  // Qt widens 5-bit channels by shifting, we by scaling: up to 7 apart.
  EXPECT_TRUE(SamePicture(PictureOf(bitmap), PictureOf(reference), c.file.bpp == 16 ? 7 : 0));
}

// Index 0 is magenta, not black. Missing bytes that were wrongly shown as black, instead of as
// palette index 0, would otherwise look right.
const std::vector<BmpRgb> kMagentaFirst = {{255, 0, 255}, {10, 20, 30}, {200, 100, 50}, {0, 255, 0}};

// The number at the end of a case is the pixel bytes kept. Five 24-bit pixels take 15 bytes,
// padded to 16, so 16 + 7 leaves one stored row, two pixels and one byte of a third. In pal8 the
// stride is 8 and 9 bytes leave one pixel of the second row; its pixel function gives 1 to 3, so
// index 0 can come from missing bytes alone. In rgb16 the stride is 8 and 11 bytes cut the second
// pixel of a row in half.
INSTANTIATE_TEST_SUITE_P(
    , short_data,
    ::testing::Values(
        ShortCase{"rgb24_mid_row", BmpBuilder{.width = 5, .height = 4, .pixel = Pattern}, 16 + 7},
        ShortCase{"rgb24_no_pixel_bytes", BmpBuilder{.width = 5, .height = 4, .pixel = Pattern}, 0},
        ShortCase{"rgb24_top_down", BmpBuilder{.width = 5, .height = 4, .topDown = true, .pixel = Pattern}, 20},
        ShortCase{"pal8_rest_is_index_0",
                  BmpBuilder{.width = 6, .height = 3, .bpp = 8, .palette = kMagentaFirst,
                             .pixel = [](int x, int y) { return static_cast<std::uint32_t>(1 + (x + y) % 3); }},
                  9},
        ShortCase{"pal1_mid_byte",
                  BmpBuilder{.width = 20, .height = 3, .bpp = 1,
                             .pixel = [](int x, int y) { return static_cast<std::uint32_t>((x ^ y) & 1); }},
                  5},
        ShortCase{"rgb16_odd_byte", BmpBuilder{.width = 3, .height = 3, .bpp = 16, .pixel = Pattern}, 11},
        ShortCase{"rgb32_one_row", BmpBuilder{.width = 3, .height = 3, .bpp = 32, .pixel = Pattern}, 12}),
    [](const auto& info) { return info.param.name; });

TEST_F(short_data, a_file_that_ends_before_its_pixel_data_loads_as_index_0) {
  // The pixels are written as index 2, so magenta, index 0, can appear only if the loader filled
  // them in itself.
  BmpBuilder file{.width = 4, .height = 2, .bpp = 8, .palette = kMagentaFirst, .gap = 40,
                  .pixel = [](int, int) { return 2u; }};
  // The gap is 40 bytes long, so stopping 10 bytes before the pixel offset leaves the colour table
  // whole and not one pixel byte in the file.
  file.cutAt = Le32(file.bytes(), bmpoff::kOffBits) - 10;  // inside the gap
  const TBitmap bitmap = LoadBytes(file.bytes());
  ASSERT_EQ(bitmap.Width(), 4);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(bitmap.Pixel(x, y), ColorOf(255, 0, 255));
}

// ---- Row order ----------------------------------------------------------------------

struct OrderCase {
  std::string name;
  BmpBuilder file;
};
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

class row_order : public ::testing::TestWithParam<OrderCase> {};

// Builds the same image in both row orders from one builder; the cases leave topDown unset, so the
// first file is bottom-up. The pictures are compared first, then the stored bytes row by row.
TEST_P(row_order, top_down_and_bottom_up_show_the_same_picture) {
  BmpBuilder up = GetParam().file;
  BmpBuilder down = up;
  down.topDown = true;
  const TBitmap a = LoadBytes(up.bytes());
  const TBitmap b = LoadBytes(down.bytes());
  EXPECT_TRUE(SamePicture(PictureOf(a), PictureOf(b)));
  // Qt reads the bottom-up file while the comparison below uses the top-down bitmap. As the two
  // bitmaps were just found equal, one reading covers both.
  const QImage reference = QtRead(up.bytes());
  ASSERT_FALSE(reference.isNull());
  EXPECT_TRUE(SamePicture(PictureOf(b), PictureOf(reference), up.bpp == 16 ? 8 : 0));

  // ScanLine(y) is row y as displayed, in either stored order.
  for (const BmpBuilder* file : {&up, &down}) {
    const TBitmap& bitmap = file == &up ? a : b;
    const Bytes area = file->PixelArea();
    const std::size_t stride = BmpBuilder::Stride(file->width, file->bpp);
    // Must hold before the memcmp below, which reads a full stride from both buffers; with a
    // shorter stride in the bitmap it would run past the last row.
    ASSERT_EQ(bitmap.Stride(), stride);
    for (int y = 0; y < file->height; ++y) {
      // With a height of 4, displayed row 0 is stored row 3 in a bottom-up file and stored row 0
      // in a top-down one.
      const int stored = file->topDown ? y : file->height - 1 - y;
      // Compares whole strides, so the padding bytes at the end of a row have to match as well as
      // the pixels.
      EXPECT_EQ(std::memcmp(bitmap.ScanLine(y), area.data() + static_cast<std::size_t>(stored) * stride, stride), 0)
          << "row " << y << (file->topDown ? " top-down" : " bottom-up");
    }
  }
}

// Widths are chosen so that rows do not fill whole units: 11 pixels at 1 bit and 7 at 4 bits end
// inside a byte. Heights are both odd and even. The bitfields case puts its channels in the upper
// three bytes and leaves the low byte unused, though Pattern writes bits there.
INSTANTIATE_TEST_SUITE_P(
    , row_order,
    ::testing::Values(
        OrderCase{"pal1", BmpBuilder{.width = 11, .height = 5, .bpp = 1,
                                     .pixel = [](int x, int y) { return static_cast<std::uint32_t>((x * y) & 1); }}},
        OrderCase{"pal4", BmpBuilder{.width = 7, .height = 4, .bpp = 4,
                                     .pixel = [](int x, int y) { return static_cast<std::uint32_t>(x + 3 * y) & 15u; }}},
        OrderCase{"pal8_v5", BmpBuilder{.width = 5, .height = 6, .bpp = 8, .headerSize = 124,
                                        .pixel = [](int x, int y) { return static_cast<std::uint32_t>(x * 40 + y); }}},
        OrderCase{"rgb16", BmpBuilder{.width = 3, .height = 4, .bpp = 16, .pixel = Pattern}},
        OrderCase{"rgb24", BmpBuilder{.width = 5, .height = 3, .pixel = Pattern}},
        OrderCase{"rgb32_v4_bitfields",
                  BmpBuilder{.width = 3, .height = 5, .bpp = 32, .headerSize = 108, .compression = 3,
                             .masks = {0xFF00, 0xFF0000, 0xFF000000, 0}, .pixel = Pattern}}),
    [](const auto& info) { return info.param.name; });

// ---- RLE ----------------------------------------------------------------------------

struct RleCase {
  std::string name;
  // 8 selects compression 1 and anything else selects compression 2, so a case has to use 8 or 4.
  int bpp;
  Bytes data;
  std::vector<std::vector<int>> indices;  // rows as displayed, top first
  bool topDown = false;
};
void PrintTo(const RleCase& c, std::ostream* os) { *os << c.name; }

class rle : public ::testing::TestWithParam<RleCase> {};

TEST_P(rle, decodes_every_step_within_the_image) {
  const RleCase& c = GetParam();
  const int height = static_cast<int>(c.indices.size());
  // The size comes from the expected rows, so a case needs at least one row and all its rows must
  // have the same length.
  const int width = static_cast<int>(c.indices[0].size());
  // The default colour table is a grey ramp, so an index shows as its own grey level.
  const BmpBuilder file{.width = width, .height = height, .bpp = c.bpp, .compression = c.bpp == 8 ? 1u : 2u,
                        .topDown = c.topDown, .pixels = c.data};
  const TBitmap bitmap = LoadBytes(file.bytes());
  ASSERT_EQ(bitmap.Width(), width);
  ASSERT_EQ(bitmap.Height(), height);
  // Turns an index into its grey level. At 4 bits the ramp has 16 steps over 0 to 255, which is 17
  // apart: index 10 shows as 170 and 15 as 255.
  const int step = c.bpp == 8 ? 1 : 17;
  Picture want{width, height, {}, {}};
  for (const auto& row : c.indices)
    for (int index : row) {
      const auto v = static_cast<std::uint8_t>(index * step);
      want.pixels.push_back(ColorOf(v, v, v));
    }
  EXPECT_TRUE(SamePicture(PictureOf(bitmap), want));

  // Saved without compression at the same depth; Qt reads that back the same.
  const Bytes saved = SaveBytes(bitmap);
  // An RLE file is not written back as RLE: the depth stays and the compression field becomes 0.
  EXPECT_EQ(Le16(saved, bmpoff::kBitCount), c.bpp);
  EXPECT_EQ(Le32(saved, bmpoff::kCompression), 0u);
  EXPECT_TRUE(SamePicture(PictureOf(LoadBytes(saved)), want));
  // Here Qt checks the saved, uncompressed file; the decoding of the RLE data itself is judged
  // against the hand-written rows.
  EXPECT_TRUE(SamePicture(PictureOf(QtRead(saved)), want));
}

// A pair is a count and a value; a count of 0 introduces an end of line (0), end of image (1),
// move (2) or literal run (3 and up, padded to an even length). Lines are stored bottom first
// unless top-down is set. In rle8_delta, 2, 6 fills columns 0 and 1, then 0, 2, 1, 1 moves one
// right and one up to column 3; of the run 2, 7 one pixel fits and the other is cut. In rle4 a run
// alternates the two nibbles of its value: 5, 0x12 gives 1 2 1 2 1.
INSTANTIATE_TEST_SUITE_P(
    , rle,
    ::testing::Values(
        RleCase{"rle8_runs_literals_and_end_of_line", 8,
                {3, 5, 1, 7, 0, 0, 0, 4, 1, 2, 3, 4, 0, 0, 4, 9, 0, 1},
                {{9, 9, 9, 9}, {1, 2, 3, 4}, {5, 5, 5, 7}}},
        RleCase{"rle8_odd_literal_padding_and_early_end", 8,
                {0, 3, 1, 2, 3, 0, 1, 8, 0, 1},
                {{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 2, 3, 8}}},
        RleCase{"rle8_delta", 8,
                {2, 6, 0, 2, 1, 1, 2, 7, 0, 1},
                {{0, 0, 0, 0}, {0, 0, 0, 7}, {6, 6, 0, 0}}},
        RleCase{"rle8_run_past_the_row_end_is_cut", 8,
                {6, 3, 0, 0, 1, 4, 0, 1},
                {{0, 0, 0, 0}, {4, 0, 0, 0}, {3, 3, 3, 3}}},
        RleCase{"rle8_literal_past_the_row_end_is_cut", 8,
                {0, 6, 1, 2, 3, 4, 5, 6, 0, 0, 2, 8, 0, 1},
                {{0, 0, 0, 0}, {8, 8, 0, 0}, {1, 2, 3, 4}}},
        RleCase{"rle8_delta_past_the_image_stops", 8,
                {1, 5, 0, 2, 0, 9, 1, 6, 0, 1},
                {{0, 0, 0, 0}, {0, 0, 0, 0}, {5, 0, 0, 0}}},
        RleCase{"rle8_delta_past_the_row_end", 8,
                {0, 2, 200, 0, 3, 6, 0, 0, 1, 7, 0, 1},
                {{0, 0, 0, 0}, {7, 0, 0, 0}, {0, 0, 0, 0}}},
        RleCase{"rle8_without_end_marker", 8,
                {4, 2, 0, 0, 2, 3},
                {{0, 0, 0, 0}, {3, 3, 0, 0}, {2, 2, 2, 2}}},
        RleCase{"rle8_cut_inside_a_literal", 8,
                {0, 5, 1, 2},
                {{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 2, 0, 0}}},
        RleCase{"rle8_cut_inside_a_delta", 8,
                {2, 4, 0, 2, 1},
                {{0, 0, 0, 0}, {0, 0, 0, 0}, {4, 4, 0, 0}}},
        RleCase{"rle8_more_lines_than_the_image", 8,
                {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 5, 0, 1},
                {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        RleCase{"rle8_top_down", 8,
                {4, 1, 0, 0, 4, 2, 0, 1},
                {{1, 1, 1, 1}, {2, 2, 2, 2}, {0, 0, 0, 0}},
                true},
        RleCase{"rle4_run_alternates_nibbles", 4,
                {5, 0x12, 0, 1},
                {{0, 0, 0, 0, 0}, {1, 2, 1, 2, 1}}},
        RleCase{"rle4_literal_of_three", 4,
                {0, 3, 0x34, 0x50, 0, 0, 1, 0xF0, 0, 1},
                {{15, 0, 0, 0, 0}, {3, 4, 5, 0, 0}}},
        RleCase{"rle4_literal_of_five_padded", 4,
                {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 2, 0x77, 0, 1},
                {{7, 7, 0, 0, 0}, {1, 2, 3, 4, 5}}},
        RleCase{"rle4_delta", 4,
                {1, 0xF0, 0, 2, 2, 1, 1, 0xA0, 0, 1},
                {{0, 0, 0, 10, 0}, {15, 0, 0, 0, 0}}},
        RleCase{"rle4_run_past_the_row_end_is_cut", 4,
                {9, 0xAB, 0, 0, 0, 7, 0x12, 0x34, 0x56, 0x70, 0, 1},
                {{1, 2, 3, 4, 5}, {10, 11, 10, 11, 10}}},
        // Runs are set a byte at a time: from an odd column each pixel's nibble moves.
        RleCase{"rle4_runs_from_an_odd_column", 4,
                {0, 2, 1, 0, 6, 0x12, 0, 0, 0, 3, 0x12, 0x30, 4, 0x45, 0, 1},
                {{1, 2, 3, 4, 5, 4, 5}, {0, 1, 2, 1, 2, 1, 2}}},
        RleCase{"rle4_literal_from_an_odd_column_then_cut_inside_one", 4,
                {0, 2, 1, 0, 0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 0, 6, 0xAB},
                {{10, 11, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 0}}}),
    [](const auto& info) { return info.param.name; });

// ---- Colour table -------------------------------------------------------------------

TEST(palette, an_index_past_a_short_table_reads_black) {
  // The table has two entries and the third pixel holds index 5.
  const TBitmap bitmap = LoadBytes(BmpBuilder{.width = 3, .height = 1, .bpp = 8, .palette = {{255, 0, 0}, {0, 255, 0}},
                                              .pixel = [](int x, int) { return x == 2 ? 5u : static_cast<std::uint32_t>(x); }}
                                       .bytes());
  // The table keeps its two entries; it is not filled up to 256 to make index 5 valid.
  EXPECT_EQ(bitmap.Palette().size(), 2u);
  EXPECT_EQ(bitmap.Pixel(0, 0), ColorOf(255, 0, 0));
  EXPECT_EQ(bitmap.Pixel(1, 0), ColorOf(0, 255, 0));
  EXPECT_EQ(bitmap.Pixel(2, 0), ColorOf(0, 0, 0));
}

TEST(palette, the_table_ends_where_the_pixel_data_starts) {
  // A core header cannot say how many colours it has: the pixel offset does.
  std::vector<BmpRgb> colours;
  // The red values are 16 apart and the blue ones differ too, so neighbouring entries cannot be
  // mistaken for each other; i * 16 reaches 240 and still fits a byte.
  for (int i = 0; i < 16; ++i) colours.push_back({static_cast<std::uint8_t>(i * 16), 7, static_cast<std::uint8_t>(255 - i)});
  const auto index = [](int x, int y) { return static_cast<std::uint32_t>((x + y) % 16); };
  // The header ends at byte 26 and a core entry takes 3 bytes, so with 16 colours the pixels start
  // at 74 and (74 - 26) / 3 gives the count back.
  const BmpBuilder core{.width = 5, .height = 4, .bpp = 8, .headerSize = 12, .palette = colours, .pixel = index};
  // More colours declared than an 8-bit image holds: the extra entries are passed over.
  std::vector<BmpRgb> oversize = colours;
  // Fills entries 16 to 299 with one odd colour. The pixels use low indices, so this colour
  // showing up means that the table was read from the wrong place.
  oversize.resize(300, {1, 2, 3});
  const BmpBuilder big{.width = 5, .height = 4, .bpp = 8, .palette = oversize, .pixel = index};
  for (const BmpBuilder* file : {&core, &big}) {
    const TBitmap bitmap = LoadBytes(file->bytes());
    // The core table keeps the 16 entries that fit before the pixels, while 300 declared entries
    // are held to 256. The 44 left over must not shift the start of the pixel data, which the
    // pixel checks below would show.
    EXPECT_EQ(bitmap.Palette().size(), file == &core ? 16u : 256u);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        // Serves both files, because the oversized table begins with the same 16 colours.
        const BmpRgb& c = colours[index(x, y)];
        EXPECT_EQ(bitmap.Pixel(x, y), ColorOf(c.r, c.g, c.b)) << x << "," << y;
      }
  }
}

}  // namespace
}  // namespace tramelka::test
