// Damaged files: random edits to valid files of every kind must end in an image or a
// clean error; never a crash or an overrun (the sanitizers watch every run). Whatever
// loads must also survive pixel access and a save.

#include <gtest/gtest.h>

#include <random>

#include "BitmapTestSupport.h"
#include "core/Exceptions.h"
#include "support/BmpBuilder.h"
#include "support/SetPixel.h"

namespace tramelka::test {
namespace {

std::uint32_t Noise(int x, int y) { return static_cast<std::uint32_t>(x) * 0x9E3779B1u + static_cast<std::uint32_t>(y) * 0x7F4A7C15u; }

std::vector<Bytes> Seeds() {
  const Bytes rle8 = {3, 5, 0, 3, 1, 2, 3, 0, 0, 2, 0, 1, 1, 4, 9, 0, 0, 0, 0, 2, 7, 0, 1};
  const Bytes rle4 = {5, 0x12, 0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 0, 2, 2, 1, 3, 0xAB, 0, 1};
  return {
      BmpBuilder{.width = 9, .height = 7, .pixel = Noise}.bytes(),
      BmpBuilder{.width = 9, .height = 7, .bpp = 1, .headerSize = 12, .pixel = Noise}.bytes(),
      BmpBuilder{.width = 9, .height = 7, .bpp = 4, .headerSize = 64, .palette = {{1, 2, 3}, {4, 5, 6}}, .pixel = Noise}
          .bytes(),
      BmpBuilder{.width = 9, .height = 7, .bpp = 8, .headerSize = 16, .pixel = Noise}.bytes(),
      BmpBuilder{.width = 9, .height = 7, .bpp = 2, .topDown = true, .gap = 5, .pixel = Noise}.bytes(),
      BmpBuilder{.width = 9, .height = 7, .bpp = 16, .compression = 3, .masks = {0xF800, 0x7E0, 0x1F}, .pixel = Noise}
          .bytes(),
      BmpBuilder{.width = 9, .height = 7, .bpp = 32, .compression = 6, .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
                 .pixel = Noise}
          .bytes(),
      BmpBuilder{.width = 9, .height = 7, .bpp = 32, .headerSize = 124, .compression = 3,
                 .masks = {0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000}, .pixel = Noise, .profile = {1, 2, 3, 4, 5}}
          .bytes(),
      BmpBuilder{.width = 9, .height = 7, .bpp = 24, .headerSize = 108, .pixel = Noise}.bytes(),
      BmpBuilder{.width = 6, .height = 4, .bpp = 8, .compression = 1, .pixels = rle8}.bytes(),
      BmpBuilder{.width = 7, .height = 4, .bpp = 4, .compression = 2, .pixels = rle4}.bytes(),
  };
}

TEST(mutations, damaged_files_load_or_fail_cleanly) {
  constexpr std::uint64_t kLimit = 64u << 10;  // keeps absurd sizes quick to refuse
  const std::vector<Bytes> seeds = Seeds();
  std::mt19937 random(0x7A3E11u);  // fixed: a failure names a round that repeats
  auto below = [&random](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::uint32_t extremes[] = {0, 1, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x10000u, 54, 124};
  int loaded = 0, refused = 0;
  for (int round = 0; round < 4000; ++round) {
    Bytes file = seeds[static_cast<std::size_t>(round) % seeds.size()];
    for (std::size_t edits = 1 + below(3); edits > 0 && !file.empty(); --edits) {
      switch (below(4)) {
        case 0:  // a byte in the headers
          file[below(std::min<std::size_t>(file.size(), 160))] = static_cast<std::uint8_t>(random());
          break;
        case 1:  // a byte anywhere
          file[below(file.size())] = static_cast<std::uint8_t>(random());
          break;
        case 2: {  // a 32-bit header field set to an extreme
          const std::size_t at = 2 + 4 * below(30);
          const std::uint32_t v = extremes[below(std::size(extremes))];
          for (int i = 0; i < 4 && at + static_cast<std::size_t>(i) < file.size(); ++i)
            file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
          break;
        }
        default:  // cut short
          file.resize(below(file.size() + 1));
      }
    }
    try {
      TBitmap bitmap = LoadBytes(file, kLimit);
      ++loaded;
      const Picture picture = PictureOf(bitmap);
      const TBitmap again = LoadBytes(SaveBytes(bitmap), kLimit);
      ASSERT_TRUE(SamePicture(PictureOf(again), picture)) << "round " << round;
      if (bitmap.Width() > 0 && bitmap.Height() > 0) {
        test::SetPixel(bitmap, bitmap.Width() - 1, bitmap.Height() - 1, ColorOf(200, 100, 50));
        bitmap.ConvertTo24Bit();
        ASSERT_EQ(LoadBytes(SaveBytes(bitmap), kLimit).Pixel(0, 0), bitmap.Pixel(0, 0)) << "round " << round;
      }
    } catch (const Exception&) {
      ++refused;
    } catch (const std::exception& e) {
      FAIL() << "round " << round << ": " << e.what();
    }
  }
  // Both ways out were taken many times, so the edits reached past the first checks.
  EXPECT_GT(loaded, 500);
  EXPECT_GT(refused, 500);
}

}  // namespace
}  // namespace tramelka::test
