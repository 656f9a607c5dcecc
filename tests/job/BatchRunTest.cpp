// The run one file at a time over a list (job/BatchRun.h): which entries reach the job,
// what the list is told, and when the run stops.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "job/BatchRun.h"

namespace tramelka {
namespace {

struct BatchRow {
  const char* name;
  std::vector<std::string> entries;
  std::set<std::string> doneAlready;  // the job leaves these (answers false)
  std::set<std::string> failing;      // the job raises for these
  std::set<std::string> unfinished;   // the job raises EUnfinished for these
  bool goOnAfterFailure = false;
  std::string log;  // "+path" done, "!path" ended in an error, "-path" skipped
};

class ScriptedList final : public BatchList {
 public:
  explicit ScriptedList(const BatchRow& row) : row_(row) {}
  std::string log;

 private:
  std::size_t Count() override { return row_.entries.size(); }
  std::string Path(std::size_t index) override { return row_.entries[index]; }
  void Skipped(std::size_t index) override { Log("-" + row_.entries[index]); }
  bool End(std::size_t index, std::exception_ptr error) override {
    Log((error ? "!" : "+") + row_.entries[index]);
    return !error || row_.goOnAfterFailure;
  }
  void Log(const std::string& word) { log += (log.empty() ? "" : " ") + word; }

  const BatchRow& row_;
};

class batch_run : public ::testing::TestWithParam<BatchRow> {};

TEST_P(batch_run, hands_each_entry_to_the_job_in_order) {
  const BatchRow& row = GetParam();
  ScriptedList list(row);
  RunBatch(list, [&](const std::string& path, const BatchList::Notifications&) {
    if (row.failing.contains(path)) throw EInvalidGraphic(msg::kInvalidGraphic);
    if (row.unfinished.contains(path)) throw EUnfinished(FormatPath(msg::kLeftWorkFile, path));
    return !row.doneAlready.contains(path);
  });
  EXPECT_EQ(list.log, row.log);
}

INSTANTIATE_TEST_SUITE_P(
    , batch_run,
    ::testing::Values(
        BatchRow{.name = "empty"},
        BatchRow{.name = "every_entry_in_order", .entries = {"a", "b", "a"}, .log = "+a +b +a"},
        BatchRow{.name = "stops_at_the_first_failure", .entries = {"a", "b", "c"}, .failing = {"b"}, .log = "+a !b"},
        BatchRow{.name = "goes_on_when_the_list_says_so",
                 .entries = {"a", "b", "c"},
                 .failing = {"b"},
                 .goOnAfterFailure = true,
                 .log = "+a !b +c"},
        BatchRow{.name = "an_unfinished_file_stops_it_whatever_the_list_says",
                 .entries = {"a", "b", "c"},
                 .unfinished = {"b"},
                 .goOnAfterFailure = true,
                 .log = "+a !b"},
        BatchRow{.name = "entries_done_already_are_skipped_and_the_run_goes_on",
                 .entries = {"a", "b", "c"},
                 .doneAlready = {"a", "c"},
                 .log = "-a +b -c"}),
    [](const auto& info) { return std::string(info.param.name); });

// The list's waits come before each entry and after each row the job tells, on the
// calling thread; the job's notifications are the list's own.
TEST_F(batch_run, the_list_waits_before_each_entry_and_after_each_row) {
  class Waits final : public BatchList {
   public:
    std::string log;
    std::size_t Count() override { return 2; }
    std::string Path(std::size_t index) override { return index == 0 ? "a" : "b"; }
    Notifications Preparing(std::size_t index) override {
      log += " prepare:" + Path(index);
      return {[this](std::int32_t h) { log += " height:" + std::to_string(h); },
              [this](std::int32_t r) { log += " row:" + std::to_string(r); },
              {}};
    }
    void Skipped(std::size_t) override { log += " skipped"; }
    bool End(std::size_t, std::exception_ptr) override {
      log += " end";
      return true;
    }
    void Waiting() override { log += " wait"; }
  } list;
  RunBatch(list, [](const std::string& path, const BatchList::Notifications& told) {
    told.onHeight(path == "a" ? 2 : 0);
    for (std::int32_t row = 0; row < (path == "a" ? 2 : 0); ++row) told.onRow(row);
    return true;
  });
  EXPECT_EQ(list.log, " wait prepare:a height:2 row:0 wait row:1 wait end wait prepare:b height:0 end");
}

}  // namespace
}  // namespace tramelka
