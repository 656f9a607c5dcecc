// Every input the fuzzer (or a user) has found, kept in fuzz/regressions/ and named for what
// it shows, must keep passing the fuzzer's own check: it loads cleanly or raises an error of
// our family, and once loaded it takes the grid pass, saves and loads back as the same
// pixels; and the job's streamed route agrees with the whole-image route.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/RoundTrip.h"
#include "support/Scratch.h"

namespace tramelka {
namespace {

namespace stdfs = std::filesystem;

struct Find {
  const char* file;  // in fuzz/regressions/
  const char* what;  // what went wrong when it was found
  friend void PrintTo(const Find& row, std::ostream* os) { *os << row.file; }
};

// One row per file, named after it.
const std::vector<Find> kFinds = {
    {"pal8-past-table-indices-only-on-grid.bmp",
     "GridNeeds24Bit counted indices past the colour table that DrawGrid had already mapped "
     "on earlier grid rows, so the job wrote 24 bits per pixel where the palette had room"},
    {"v5-linked-profile-after-a-gap-past-the-pixels.bmp",
     "the reader skipped to a profile past the pixels and then compared the bytes skipped with "
     "the distance left, which was by then zero, so it dropped every profile not right after "
     "what it had read; the streamed job, reading it at its offset, kept it"},
    {"pal8-width-2-to-the-31-two-rows.bmp",
     "128 bytes declaring 2^31 - 1 by 2 (4 GiB marked): the streamed job planned the grid before "
     "the size check, and the plan's 32-bit column, stepping by 8 on the second row, wrapped and "
     "read far outside the 2 GiB row"},
    {"pal8-top-down-height-2-to-the-31.bmp",
     "128 bytes declaring 1 by 2^31 - 1, top-down (8 GiB marked): the streamed job read every row "
     "for the plan, 17 s of CPU, before refusing it as too large"},
};

stdfs::path FindPath(const char* file) { return stdfs::path(TRAMELKA_REGRESSIONS_DIR) / file; }

class regressions : public ::testing::TestWithParam<Find> {};

TEST_P(regressions, loads_or_is_refused_and_round_trips) {
  const std::optional<test::Bytes> data = test::ReadAll(FindPath(GetParam().file));
  ASSERT_TRUE(data) << "cannot read " << GetParam().file;
  const fuzz::RoundTripResult result = fuzz::RoundTrip(*data);
  EXPECT_NE(result.outcome, fuzz::Outcome::Broken) << GetParam().what << ": " << result.failure;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(regressions);
INSTANTIATE_TEST_SUITE_P(, regressions, ::testing::ValuesIn(kFinds), [](const auto& info) {
  std::string name = stdfs::path(info.param.file).stem().string();
  std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
  return name;
});

// A file put in the folder without its row would never be run.
TEST(kept_inputs, each_has_a_row) {
  std::vector<std::string> missing;
  for (const auto& e : stdfs::directory_iterator(TRAMELKA_REGRESSIONS_DIR)) {
    const std::string name = e.path().filename().string();
    if (name == "README.md") continue;
    if (std::none_of(kFinds.begin(), kFinds.end(), [&](const Find& f) { return name == f.file; }))
      missing.push_back(name);
  }
  EXPECT_EQ(missing, std::vector<std::string>{});
}

}  // namespace
}  // namespace tramelka
