// How a row too narrow for its path cuts it, the rule both shells' lists follow (the Qt
// one is held to Qt's own elision in tests/ui/qt).

#include "window/ElidedText.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tramelka {
namespace {

// A font where every character is 10 pixels wide, a kanji 20, and the ellipsis 10.
int Measure(std::string_view utf8) {
  int width = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if ((byte & 0xC0) == 0x80) continue;
    width += byte >= 0xE4 && byte <= 0xE9 ? 20 : 10;
  }
  return width;
}

struct ElideCase {
  const char* name;
  std::string text;
  int width;
  std::string shown;
};

class elide_middle : public ::testing::TestWithParam<ElideCase> {};

TEST_P(elide_middle, keeps_as_much_of_each_end_as_fits) {
  const std::string shown = ElideMiddle(GetParam().text, GetParam().width, Measure);
  EXPECT_EQ(shown, GetParam().shown);
  if (shown != "\u2026") EXPECT_LE(Measure(shown), GetParam().width);
}

INSTANTIATE_TEST_SUITE_P(, elide_middle, ::testing::Values(
    ElideCase{"fits_exactly", "/a/b.bmp", 80, "/a/b.bmp"},
    ElideCase{"one_pixel_short", "/a/b.bmp", 79, "/a/\u2026bmp"},
    // As Qt does: the two sides stay narrower than the room beside the ellipsis, so a
    // side that would fill it exactly is not taken.
    ElideCase{"stops_short_of_filling_the_room", "abcdefgh", 50, "a\u2026h"},
    ElideCase{"long_path_keeps_the_file_name",
              "C:\\pics\\a_rather_long_folder_name_for_the_sprites\\tile_01.bmp", 330,
              "C:\\pics\\a_rathe\u2026tes\\tile_01.bmp"},
    ElideCase{"wide_characters_whole", "/写真/海の写真.bmp", 150, "/写真/\u2026.bmp"},
    ElideCase{"a_stray_byte_is_a_character", "ab\xff" "cdefgh\xfe" "ij", 80, "ab\xff\u2026\xfe" "ij"},
    ElideCase{"too_narrow_for_one_each_side", "abcdef", 25, "\u2026"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tramelka
