// The run over a list of files that the window and tramelka-cli share (job/BatchRun.h):
// which entries reach the job, and when the run stops.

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
  std::set<std::string> passedOver;  // Begin gives nothing for these
  std::set<std::string> failing;     // the job raises for these
  bool goOnAfterFailure = false;
  std::string log;  // "+path" processed, "!path" ended in an error, "-path" passed over
};

class ScriptedList final : public BatchList {
 public:
  explicit ScriptedList(const BatchRow& row) : row_(row) {}
  std::string log;
  std::size_t counts = 0;

 private:
  std::size_t Count() override {
    ++counts;
    return row_.entries.size();
  }
  std::optional<std::string> Begin(std::size_t index) override {
    const std::string& path = row_.entries[index];
    if (row_.passedOver.contains(path)) {
      Log("-" + path);
      return std::nullopt;
    }
    return path;
  }
  void Process(const std::string& path) override {
    if (row_.failing.contains(path)) {
      throw EInvalidGraphic(msg::kInvalidGraphic);
    }
  }
  bool End(std::size_t index, std::exception_ptr error) override {
    Log((error ? "!" : "+") + row_.entries[index]);
    return !error || row_.goOnAfterFailure;
  }
  void Log(const std::string& word) { log += (log.empty() ? "" : " ") + word; }

  const BatchRow& row_;
};

class batch_run : public ::testing::TestWithParam<BatchRow> {};

TEST_P(batch_run, hands_each_entry_to_the_job_in_order) {
  ScriptedList list(GetParam());
  RunBatch(list);
  EXPECT_EQ(list.log, GetParam().log);
}

INSTANTIATE_TEST_SUITE_P(
    , batch_run,
    ::testing::Values(BatchRow{"empty", {}, {}, {}, false, ""},
                      BatchRow{"every_entry_in_order", {"a", "b", "a"}, {}, {}, false, "+a +b +a"},
                      BatchRow{"stops_at_the_first_failure", {"a", "b", "c"}, {}, {"b"}, false, "+a !b"},
                      BatchRow{"goes_on_when_the_list_says_so", {"a", "b", "c"}, {}, {"b"}, true, "+a !b +c"},
                      BatchRow{"passed_over_entries_never_reach_the_job", {"a", "b", "c"}, {"a", "c"}, {"a", "c"},
                               false, "-a +b -c"}),
    [](const auto& info) { return std::string(info.param.name); });

// The length is asked before every entry and once more at the end.
TEST_F(batch_run, asks_the_length_before_every_entry) {
  const BatchRow row{"three", {"a", "b", "c"}, {}, {}, false, ""};
  ScriptedList list(row);
  RunBatch(list);
  EXPECT_EQ(list.counts, 4u);
}

}  // namespace
}  // namespace tramelka
