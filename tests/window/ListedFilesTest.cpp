// The rules both shells list outside files by, and draw a long row by: which paths of a
// drop the list takes, and how a row too narrow for its path cuts it.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "window/ElidedText.h"
#include "window/ListedFiles.h"

namespace tramelka {
namespace {

struct DropCase {
  const char* name;
  std::vector<std::string> dropped;
  bool running;
  std::vector<std::string> listed;
};

class dropped_files : public ::testing::TestWithParam<DropCase> {};

TEST_P(dropped_files, are_the_files_in_the_drops_order) {
  const std::set<std::string> files{"/p/a.bmp", "/p/b.bmp", "/p/tile_01.bmp"};
  std::vector<std::string> asked;
  const std::vector<std::string> listed = DroppedFiles(GetParam().dropped, GetParam().running, [&](const std::string& p) {
    asked.push_back(p);
    return files.contains(p);
  });
  EXPECT_EQ(listed, GetParam().listed);
  // During a run the drop is refused before anything is looked at.
  if (GetParam().running) EXPECT_EQ(asked, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(, dropped_files, ::testing::Values(
    DropCase{"in_order", {"/p/b.bmp", "/p/tile_01.bmp", "/p/a.bmp"}, false, {"/p/b.bmp", "/p/tile_01.bmp", "/p/a.bmp"}},
    DropCase{"folders_and_missing_passed_over", {"/p", "/p/a.bmp", "/p/gone.bmp", "/p/b.bmp"}, false,
             {"/p/a.bmp", "/p/b.bmp"}},
    DropCase{"the_same_file_twice_listed_twice", {"/p/a.bmp", "/p/a.bmp"}, false, {"/p/a.bmp", "/p/a.bmp"}},
    DropCase{"only_a_folder", {"/p"}, false, {}},
    DropCase{"nothing_during_a_run", {"/p/a.bmp", "/p/b.bmp"}, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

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
