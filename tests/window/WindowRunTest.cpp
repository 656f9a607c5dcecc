// The window's run of its list against a fake window: what the window is told, in order,
// for runs that go through, end at an entry, or meet a list that changes while the window
// is serviced.

#include <gtest/gtest.h>

#include <map>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FakeWindow.h"
#include "core/Exceptions.h"
#include "window/ErrorReport.h"
#include "window/WindowRun.h"

namespace tramelka {
namespace {

// A file as the fake job sees it: its height, or the error its job raises once the file
// is opened (before any notification, as a loading error is).
struct FakeFile {
  FakeFile(int h, std::function<void()> f = {}) : height(h), fail(std::move(f)) {}
  int height;
  std::function<void()> fail;
};

struct RunScript {
  const char* name;
  std::vector<std::string> entries;
  std::map<std::string, FakeFile> files;
  // What the user does at a servicing of the window (counted from 1), if anything.
  std::function<void(test::FakeWindow&)> atService;
  int atServiceNumber = 0;
  std::string trace;            // between the run's start and its closing steps
  std::vector<std::string> jobs;  // the paths handed to the job
  std::optional<std::string> failedAt;  // the path a FileFailure names
  friend void PrintTo(const RunScript& s, std::ostream* os) { *os << s.name; }
};

class window_run : public ::testing::TestWithParam<RunScript> {};

TEST_P(window_run, tells_the_window_each_step_in_order) {
  const RunScript& script = GetParam();
  test::FakeWindow window;
  window.entries = script.entries;
  int services = 0;
  window.onService = [&] {
    if (++services == script.atServiceNumber && script.atService) {
      script.atService(window);
    }
  };
  std::vector<std::string> jobs;
  WindowRun run(window);
  run.SetJob([&](const std::string& path, const HeightNotification& onHeight, const RowNotification& onRow) {
    jobs.push_back(path);
    const FakeFile& file = script.files.at(path);
    if (file.fail) {
      file.fail();
    }
    onHeight(file.height);
    for (int row = 0; row < file.height; ++row) {
      onRow(row);
    }
  });
  std::optional<std::string> failedAt;
  try {
    run.Execute();
  } catch (const FileFailure& failure) {
    failedAt = failure.path;
    // The window was at rest again before the error left the run.
    EXPECT_TRUE(window.trace.ends_with(test::kClosingSteps)) << window.trace;
  }
  const std::string expected = std::string(test::kRunStart) + (script.trace.empty() ? "" : " ") + script.trace +
                               " " + test::kClosingSteps;
  EXPECT_EQ(window.trace, expected);
  EXPECT_EQ(jobs, script.jobs);
  EXPECT_EQ(failedAt, script.failedAt);
}

const auto kMissing = [] { throw EFOpenError(FormatPath(msg::kFOpenError, "b.bmp")); };

INSTANTIATE_TEST_SUITE_P(
    , window_run,
    ::testing::Values(
        RunScript{.name = "empty_list_disables_and_enables_the_buttons_at_once"},
        RunScript{.name = "each_entry_selected_height_as_maximum_each_row_positioned_then_serviced",
                  .entries = {"a.bmp", "b.bmp"},
                  .files = {{"a.bmp", {2}}, {"b.bmp", {1}}},
                  .trace = "select:0 max:2 pos:0 service pos:1 service select:1 max:1 pos:0 service",
                  .jobs = {"a.bmp", "b.bmp"}},
        RunScript{.name = "image_of_height_0_gives_maximum_0_and_no_row",
                  .entries = {"a.bmp"},
                  .files = {{"a.bmp", {0}}},
                  .trace = "select:0 max:0",
                  .jobs = {"a.bmp"}},
        RunScript{.name = "same_file_listed_twice_is_run_twice",
                  .entries = {"a.bmp", "a.bmp"},
                  .files = {{"a.bmp", {1}}},
                  .trace = "select:0 max:1 pos:0 service select:1 max:1 pos:0 service",
                  .jobs = {"a.bmp", "a.bmp"}},
        RunScript{.name = "error_ends_the_run_at_its_entry_after_the_closing_steps",
                  .entries = {"a.bmp", "b.bmp", "c.bmp"},
                  .files = {{"a.bmp", {1}}, {"b.bmp", {0, kMissing}}, {"c.bmp", {1}}},
                  .trace = "select:0 max:1 pos:0 service select:1",
                  .jobs = {"a.bmp", "b.bmp"},
                  .failedAt = "b.bmp"},
        RunScript{.name = "abort_ends_the_run_like_any_error",
                  .entries = {"a.bmp", "b.bmp"},
                  .files = {{"a.bmp", {0, [] { throw EAbort("stop"); }}}, {"b.bmp", {1}}},
                  .trace = "select:0",
                  .jobs = {"a.bmp"},
                  .failedAt = "a.bmp"},
        RunScript{.name = "out_of_memory_at_the_height_ends_the_run",
                  .entries = {"a.bmp", "b.bmp"},
                  .files = {{"a.bmp", {0, [] { throw std::bad_alloc(); }}}, {"b.bmp", {1}}},
                  .trace = "select:0",
                  .jobs = {"a.bmp"},
                  .failedAt = "a.bmp"},
        // The length is read anew before every entry.
        RunScript{.name = "entry_appended_while_serviced_is_run_too",
                  .entries = {"a.bmp"},
                  .files = {{"a.bmp", {1}}, {"late.bmp", {1}}},
                  .atService = [](test::FakeWindow& w) { w.entries.push_back("late.bmp"); },
                  .atServiceNumber = 1,
                  .trace = "select:0 max:1 pos:0 service select:1 max:1 pos:0 service",
                  .jobs = {"a.bmp", "late.bmp"}},
        // A selection the user makes between two rows moves nothing: the next file selects
        // its own entry.
        RunScript{.name = "user_selection_during_a_run_changes_no_order",
                  .entries = {"a.bmp", "b.bmp", "c.bmp"},
                  .files = {{"a.bmp", {1}}, {"b.bmp", {1}}, {"c.bmp", {1}}},
                  .atService = [](test::FakeWindow& w) { w.SelectEntry(2); },
                  .atServiceNumber = 1,
                  .trace = "select:0 max:1 pos:0 service select:2 select:1 max:1 pos:0 service select:2 max:1 "
                           "pos:0 service",
                  .jobs = {"a.bmp", "b.bmp", "c.bmp"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ProcessFile of the window: one file with the window's answers, outside a run too.
TEST_F(window_run, one_file_sets_the_maximum_then_each_row_and_services) {
  test::FakeWindow window;
  WindowRun run(window);
  run.SetJob([](const std::string&, const HeightNotification& onHeight, const RowNotification& onRow) {
    onHeight(70000);  // above 16 bits: the range is 32-bit
    onRow(0);
    onRow(69999);
  });
  run.ProcessEntry("a.bmp");
  EXPECT_EQ(window.trace, "max:70000 pos:0 service pos:69999 service");
}

// The second run starts over at the first entry, whatever the first left behind.
TEST_F(window_run, second_run_processes_every_entry_again) {
  test::FakeWindow window;
  window.entries = {"a.bmp", "b.bmp"};
  std::vector<std::string> jobs;
  WindowRun run(window);
  run.SetJob([&](const std::string& path, const HeightNotification&, const RowNotification&) {
    jobs.push_back(path);
    if (jobs.size() == 1) {
      throw EInvalidGraphic(msg::kInvalidGraphic);
    }
  });
  EXPECT_THROW(run.Execute(), FileFailure);
  run.Execute();
  EXPECT_EQ(jobs, (std::vector<std::string>{"a.bmp", "a.bmp", "b.bmp"}));
}

}  // namespace
}  // namespace tramelka
