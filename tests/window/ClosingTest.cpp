// How the program ends: the close request, the events in progress, and a close that comes
// in the middle of a run.

#include <gtest/gtest.h>

#include "FakeWindow.h"
#include "window/Closing.h"
#include "window/WindowRun.h"
#include "support/OneAtATime.h"

namespace tramelka {
namespace {

// Each step of a script: enter or leave a handler, or ask to close; and whether the loop
// is then told to stop.
struct Step {
  enum Kind { Enter, Leave, Close } kind;
  bool stops = false;
};
struct ClosingScript {
  const char* name;
  std::vector<Step> steps;
  friend void PrintTo(const ClosingScript& s, std::ostream* os) { *os << s.name; }
};
class closing : public ::testing::TestWithParam<ClosingScript> {};

TEST_F(closing, closing_the_main_window_ends_the_program_and_any_other_just_closes) {
  EXPECT_EQ(OnCloseRequest(true), CloseAction::EndProgram);
  EXPECT_EQ(OnCloseRequest(false), CloseAction::CloseWindow);
}

TEST_P(closing, stops_the_loop_only_once_nothing_is_being_handled) {
  Closing c;
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    bool stops = false;
    switch (step.kind) {
      case Step::Enter:
        c.Enter();
        break;
      case Step::Leave:
        stops = c.Leave();
        break;
      case Step::Close:
        stops = c.Request();
        EXPECT_TRUE(c.Requested());
        break;
    }
    EXPECT_EQ(stops, step.stops) << "step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    , closing,
    ::testing::Values(
        ClosingScript{"close_with_nothing_handled_stops_at_once", {{Step::Close, true}}},
        ClosingScript{"close_from_a_handler_stops_when_it_is_done",
                      {{Step::Enter}, {Step::Close}, {Step::Leave, true}}},
        // A run's error box has a modal loop of its own, inside the click's handler: it must
        // not be stopped by a close made during the run.
        ClosingScript{"close_waits_for_the_outermost_handler",
                      {{Step::Enter}, {Step::Enter}, {Step::Close}, {Step::Leave}, {Step::Enter}, {Step::Leave},
                       {Step::Leave, true}}},
        ClosingScript{"handlers_without_a_close_never_stop",
                      {{Step::Enter}, {Step::Enter}, {Step::Leave}, {Step::Leave}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The close box pressed while the first file's rows are reported: the run goes on to the
// last entry and its closing steps, and only then is the loop told to stop.
TEST_F(closing, close_during_a_run_lets_every_entry_run_then_ends) {
  test::FakeWindow window;
  window.entries = {"a.bmp", "b.bmp", "c.bmp"};
  Closing ending;
  bool stoppedEarly = false;
  window.onService = [&] {
    if (!ending.Requested()) {
      ending.Enter();  // the close message, dispatched while the window is serviced
      stoppedEarly = ending.Request();
      stoppedEarly = ending.Leave() || stoppedEarly;
    }
  };
  std::vector<std::string> jobs;
  WindowRun run(window);
  run.SetBatch(test::OneAtATime([&](const std::string& path, const HeightNotification& onHeight, const RowNotification& onRow) {
    jobs.push_back(path);
    onHeight(2);
    onRow(0);
    onRow(1);
  }));
  ending.Enter();  // the click on 処理の開始
  run.Execute();
  EXPECT_FALSE(stoppedEarly);
  EXPECT_EQ(jobs, window.entries);
  EXPECT_TRUE(window.trace.ends_with(test::kClosingSteps));
  EXPECT_TRUE(ending.Leave());
}

}  // namespace
}  // namespace tramelka
