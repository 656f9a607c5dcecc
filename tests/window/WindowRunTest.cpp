// The window's run of its list against a fake window: what the window is told, in order,
// while a batch tells the run of its entries, from its own threads as the pipelined batch
// does; and the window's run through that batch over files.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "FakeWindow.h"
#include "core/Exceptions.h"
#include "job/PipelinedBatch.h"
#include "support/JobPictures.h"
#include "support/MemoryFileSystem.h"
#include "support/SerializedFileSystem.h"
#include "window/ErrorReport.h"
#include "window/WindowRun.h"

namespace tramelka {
namespace {

// A batch's doings, as a script: on the worker thread (Prepare with a height and rows, as
// a file is read and marked ahead of its turn) or on the calling thread (a wait, an
// entry's end).
struct Step {
  enum Kind { Prepare, Wait, End, Fail, Throw } kind;
  std::size_t entry = 0;
  std::int32_t height = -1;  // Prepare: told once read; -1: never read
  std::int32_t rows = 0;     // Prepare: rows told
};

struct RunScript {
  const char* name;
  std::vector<std::string> entries;
  std::vector<Step> steps;
  // What the user does at a servicing of the window (counted from 1), if anything.
  std::function<void(test::FakeWindow&)> atService;
  int atServiceNumber = 0;
  // Between the run's start and its closing steps; a batch that returns has the window
  // serviced once more after it.
  std::string trace;
  std::string ended;                    // the entries told ended, as "+0 !1"
  std::optional<std::string> failedAt;  // the path a FileFailure names
  friend void PrintTo(const RunScript& s, std::ostream* os) { *os << s.name; }
};

// Plays the script against the run's list; what the list answers at an end is kept.
void Play(const std::vector<Step>& steps, BatchList& list, std::string& ended) {
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Prepare:
        std::thread([&] {
          const BatchList::Notifications told = list.Preparing(step.entry);
          if (step.height >= 0) told.onHeight(step.height);
          for (std::int32_t row = 0; row < step.rows; ++row) told.onRow(row);
        }).join();
        break;
      case Step::Wait:
        list.Waiting();
        break;
      case Step::End:
      case Step::Fail: {
        const bool failed = step.kind == Step::Fail;
        std::exception_ptr error;
        if (failed) error = std::make_exception_ptr(EFOpenError(FormatPath(msg::kFOpenError, list.Path(step.entry))));
        const bool goOn = list.End(step.entry, error);
        ended += (ended.empty() ? "" : " ") + std::string(failed ? "!" : "+") + std::to_string(step.entry);
        if (!goOn) return;
        break;
      }
      case Step::Throw:
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
  }
}

bool Threw(const RunScript& script) {
  for (const Step& step : script.steps)
    if (step.kind == Step::Throw) return true;
  return false;
}

class window_run : public ::testing::TestWithParam<RunScript> {};

TEST_P(window_run, tells_the_window_on_its_own_thread_what_the_batch_tells) {
  const RunScript& script = GetParam();
  test::FakeWindow window;
  window.entries = script.entries;
  int services = 0;
  window.onService = [&] {
    if (++services == script.atServiceNumber && script.atService) script.atService(window);
  };
  std::string ended;
  std::size_t count = 0;
  WindowRun run(window);
  run.SetBatch([&](BatchList& list) {
    count = list.Count();
    Play(script.steps, list, ended);
  });
  std::optional<std::string> failedAt;
  try {
    run.Execute();
  } catch (const FileFailure& failure) {
    failedAt = failure.path;
  }
  const std::string expected = std::string(test::kRunStart) + (script.trace.empty() ? "" : " ") + script.trace +
                               (Threw(script) ? " " : " service ") + test::kClosingSteps;
  EXPECT_EQ(window.trace, expected);
  EXPECT_FALSE(window.touchedElsewhere);
  EXPECT_EQ(count, script.entries.size());
  EXPECT_EQ(ended, script.ended);
  EXPECT_EQ(failedAt, script.failedAt);
}

INSTANTIATE_TEST_SUITE_P(
    , window_run,
    ::testing::Values(
        RunScript{.name = "empty_list_disables_and_enables_the_buttons_at_once"},
        RunScript{.name = "each_wait_shows_the_entry_being_prepared_its_height_and_row_then_services",
                  .entries = {"a.bmp", "b.bmp"},
                  .steps = {{Step::Wait},
                            {Step::Prepare, 0, 2, 1},
                            {Step::Wait},
                            {Step::Prepare, 1, 3, 3},
                            {Step::Wait},
                            {Step::Wait},
                            {Step::End, 0},
                            {Step::End, 1}},
                  .trace = "service select:0 max:2 pos:0 service select:1 max:3 pos:2 service service",
                  .ended = "+0 +1"},
        // Prepared ahead of its turn and ended before the window waited: the selection
        // goes straight to the entry being prepared.
        RunScript{.name = "an_entry_prepared_between_two_waits_is_never_selected",
                  .entries = {"a.bmp", "b.bmp"},
                  .steps = {{Step::Prepare, 0, 1, 1}, {Step::Prepare, 1, 1, 1}, {Step::End, 0}, {Step::End, 1}},
                  .trace = "select:1 max:1 pos:0",
                  .ended = "+0 +1"},
        RunScript{.name = "image_of_height_0_gives_maximum_0_and_no_row",
                  .entries = {"a.bmp"},
                  .steps = {{Step::Prepare, 0, 0, 0}, {Step::End, 0}},
                  .trace = "select:0 max:0",
                  .ended = "+0"},
        RunScript{.name = "error_ends_the_run_at_its_entry_whatever_was_prepared_after_it",
                  .entries = {"a.bmp", "b.bmp", "c.bmp"},
                  .steps = {{Step::Prepare, 0, 1, 1},
                            {Step::Prepare, 1},
                            {Step::End, 0},
                            {Step::Prepare, 2, 1, 1},
                            {Step::Fail, 1},
                            {Step::End, 2}},
                  .trace = "select:1 select:2 max:1 pos:0",
                  .ended = "+0 !1",
                  .failedAt = "b.bmp"},
        RunScript{.name = "an_error_of_the_batch_itself_names_the_entry_shown",
                  .entries = {"a.bmp", "b.bmp"},
                  .steps = {{Step::Prepare, 0, 4, 2}, {Step::Wait}, {Step::Throw}},
                  .trace = "select:0 max:4 pos:1 service",
                  .failedAt = "a.bmp"},
        // The list is the one the run started with: the buttons and drops are off during a
        // run, and the batch counts its entries once.
        RunScript{.name = "entry_appended_while_serviced_waits_for_the_next_run",
                  .entries = {"a.bmp"},
                  .steps = {{Step::Prepare, 0, 1, 1}, {Step::Wait}, {Step::End, 0}},
                  .atService = [](test::FakeWindow& w) { w.entries.push_back("late.bmp"); },
                  .atServiceNumber = 1,
                  .trace = "select:0 max:1 pos:0 service",
                  .ended = "+0"},
        // A selection the user makes during a run moves nothing: the next file selects its
        // own entry.
        RunScript{.name = "user_selection_during_a_run_changes_no_order",
                  .entries = {"a.bmp", "b.bmp", "c.bmp"},
                  .steps = {{Step::Prepare, 0, 1, 1},
                            {Step::Wait},
                            {Step::End, 0},
                            {Step::Prepare, 1, 1, 1},
                            {Step::Wait},
                            {Step::End, 1},
                            {Step::End, 2}},
                  .atService = [](test::FakeWindow& w) { w.SelectEntry(2); },
                  .atServiceNumber = 1,
                  .trace = "select:0 max:1 pos:0 service select:2 select:1 max:1 pos:0 service",
                  .ended = "+0 +1 +2"}),
    [](const auto& info) { return std::string(info.param.name); });

// The window's run through the pipelined batch over a folder: every file marked, the
// window told only on its own thread and the selection moving down the list; at a broken
// file the run ends there, with every file after it as it was and no backup of it.
TEST_F(window_run, runs_the_pipelined_batch_and_stops_at_a_broken_file) {
  const std::string dir = "/pictures";
  for (const bool broken : {false, true}) {
    SCOPED_TRACE(broken ? "with a broken file" : "all whole");
    test::MemoryFileSystem::Files start{{"a.bmp", test::Picture(1)},
                                        {"b.bmp", broken ? test::MemoryFileSystem::Bytes{'x'} : test::Picture(2)},
                                        {"c.bmp", test::Picture(3)},
                                        {"d.bmp", test::Picture(4)}};
    test::MemoryFileSystem disk(dir, start);
    test::SerializedFileSystem shared(disk);
    test::FakeWindow window;
    for (const auto& [name, bytes] : start) window.entries.push_back(dir + "/" + name);
    WindowRun run(window);
    run.SetBatch([&](BatchList& list) { RunMarking(list, shared, {.ifMarked = IfMarked::MarkAgain}); });
    std::optional<std::string> failedAt;
    try {
      run.Execute();
    } catch (const FileFailure& failure) {
      failedAt = failure.path;
    }
    EXPECT_FALSE(window.touchedElsewhere);
    // Each selection is of an entry further down than the one before.
    std::size_t last = 0;
    for (std::size_t at = window.trace.find("select:"); at != std::string::npos;
         at = window.trace.find("select:", at + 1)) {
      const std::size_t entry = std::stoul(window.trace.substr(at + 7));
      EXPECT_GE(entry, last) << window.trace;
      last = entry;
    }
    const test::MemoryFileSystem::Files left = disk.CrashSurvivors();
    test::MemoryFileSystem::Files expected = start;
    expected["a.bmp"] = test::MarkedByJob(start["a.bmp"]);
    expected["a.bak"] = start["a.bmp"];
    if (broken) {
      EXPECT_EQ(failedAt, dir + "/b.bmp");
    } else {
      EXPECT_EQ(failedAt, std::nullopt);
      for (const char* stem : {"b", "c", "d"}) {
        expected[std::string(stem) + ".bmp"] = test::MarkedByJob(start[std::string(stem) + ".bmp"]);
        expected[std::string(stem) + ".bak"] = start[std::string(stem) + ".bmp"];
      }
    }
    EXPECT_EQ(left, expected);
  }
}

}  // namespace
}  // namespace tramelka
