// Which paths of a drop the list takes, the rule both shells list drops by.

#include "window/DroppedFiles.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace tramelka
