// Where the window is first shown, and how the main window's components follow a resize,
// over plain rectangles with the stored layout's figures.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "window/Placement.h"

namespace tramelka {

void PrintTo(const Rect& r, std::ostream* os) { *os << r.x << "," << r.y << " " << r.width << "x" << r.height; }
void PrintTo(const Point& p, std::ostream* os) { *os << p.x << "," << p.y; }

namespace {

struct CenterRow {
  const char* name;
  Rect desktop;
  Size window;
  Point topLeft;
};
class desktop_center : public ::testing::TestWithParam<CenterRow> {};

TEST_P(desktop_center, centres_the_outer_window_on_the_virtual_screen) {
  EXPECT_EQ(DesktopCenter(GetParam().desktop, GetParam().window), GetParam().topLeft);
}

INSTANTIATE_TEST_SUITE_P(
    , desktop_center,
    ::testing::Values(CenterRow{"one_1024_x_768_screen", {0, 0, 1024, 768}, {328, 267}, {348, 250}},
                      CenterRow{"two_screens_side_by_side", {0, 0, 2048, 768}, {328, 267}, {860, 250}},
                      CenterRow{"desktop_smaller_than_the_window", {0, 0, 320, 240}, {328, 267}, {0, 0}},
                      CenterRow{"odd_remainder_truncates", {0, 0, 1025, 769}, {328, 267}, {348, 251}},
                      // A screen left of the primary one puts the desktop's origin at a negative x.
                      CenterRow{"desktop_starting_left_of_the_primary_screen", {-1024, 0, 2048, 768}, {328, 267},
                                {-164, 250}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(first_showing, centres_the_first_time_only) {
  FirstShowing showing;
  EXPECT_EQ(showing.Place(true, {0, 0, 1024, 768}, {328, 267}), (Point{348, 250}));
  // Minimised and restored: shown again, where the user left it.
  EXPECT_EQ(showing.Place(true, {0, 0, 1024, 768}, {328, 267}), std::nullopt);
}

TEST(first_showing, leaves_a_designed_position_alone) {
  FirstShowing showing;
  EXPECT_EQ(showing.Place(false, {0, 0, 1024, 768}, {328, 267}), std::nullopt);
}

// The main window's components in stored order, with their anchors and alignment.
constexpr Size kDesigned{320, 240};
constexpr std::array<Rect, 6> kStored{{
    {8, 8, 89, 25},     // ButtonOpen
    {200, 8, 89, 25},   // ButtonExecute
    {224, 192, 89, 25}, // ButtonQuit: right and bottom
    {8, 40, 305, 145},  // ListBox: all four edges
    {0, 224, 320, 16},  // ProgressBar: bottom-aligned
    {104, 8, 89, 25},   // ButtonClear
}};

ComponentLayout MainWindowLayout() {
  ComponentLayout layout;
  const unsigned anchors[] = {kAnchorsDefault, kAnchorsDefault, kAnchorRight | kAnchorBottom,
                              kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom, kAnchorsDefault,
                              kAnchorsDefault};
  for (std::size_t i = 0; i < kStored.size(); ++i) {
    layout.Add(kStored[i], kDesigned, anchors[i], i == 4 ? Align::Bottom : Align::None);
  }
  return layout;
}

struct ResizeRow {
  const char* name;
  Size client;
  Rect buttonQuit;
  Rect listBox;
  Rect progressBar;
};
class component_layout : public ::testing::TestWithParam<ResizeRow> {};

TEST_P(component_layout, follows_the_client_area_and_comes_back_without_drift) {
  const ComponentLayout layout = MainWindowLayout();
  std::array<Rect, 6> rects = kStored;
  layout.Realign(GetParam().client, rects);
  EXPECT_EQ(rects[0], kStored[0]);
  EXPECT_EQ(rects[1], kStored[1]);
  EXPECT_EQ(rects[2], GetParam().buttonQuit);
  EXPECT_EQ(rects[3], GetParam().listBox);
  EXPECT_EQ(rects[4], GetParam().progressBar);
  EXPECT_EQ(rects[5], kStored[5]);
  layout.Realign(kDesigned, rects);
  EXPECT_EQ(rects, kStored);
}

INSTANTIATE_TEST_SUITE_P(
    , component_layout,
    ::testing::Values(
        // The list keeps 7 pixels to the right edge and 55 to the bottom; the bar stays on the
        // bottom edge across the whole width; 終了 keeps its place below the list's right end.
        ResizeRow{"100_wider_60_taller", {420, 300}, {324, 252, 89, 25}, {8, 40, 405, 205}, {0, 284, 420, 16}},
        ResizeRow{"maximised_on_1920_x_1080", {1920, 1080}, {1824, 1032, 89, 25}, {8, 40, 1905, 985},
                  {0, 1064, 1920, 16}},
        ResizeRow{"as_designed", {320, 240}, {224, 192, 89, 25}, {8, 40, 305, 145}, {0, 224, 320, 16}},
        // Smaller than designed (the Qt window has a minimum size; another shell may not): the
        // list's height goes to nothing rather than below it.
        ResizeRow{"smaller_than_designed", {60, 60}, {-36, 12, 89, 25}, {8, 40, 45, 0}, {0, 44, 60, 16}}),
    [](const auto& info) { return std::string(info.param.name); });

// Aligned components take their edges of what the ones before them left free, in order.
TEST(component_layout_align, each_aligned_component_takes_an_edge_of_what_is_left) {
  ComponentLayout layout;
  const Size client{100, 80};
  layout.Add({0, 0, 100, 10}, client, kAnchorsDefault, Align::Top);
  layout.Add({0, 70, 100, 10}, client, kAnchorsDefault, Align::Bottom);
  layout.Add({0, 10, 20, 60}, client, kAnchorsDefault, Align::Left);
  layout.Add({90, 10, 10, 60}, client, kAnchorsDefault, Align::Right);
  std::vector<Rect> rects{{0, 0, 100, 10}, {0, 70, 100, 10}, {0, 10, 20, 60}, {90, 10, 10, 60}};
  layout.Realign({200, 100}, rects);
  EXPECT_EQ(rects, (std::vector<Rect>{{0, 0, 200, 10}, {0, 90, 200, 10}, {0, 10, 20, 80}, {190, 10, 10, 80}}));
}

}  // namespace
}  // namespace tramelka
