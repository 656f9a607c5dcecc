#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "support/BmpBuilder.h"
#include "support/RunProgram.h"

namespace tramelka {
namespace {

namespace fs = std::filesystem;
using Result = test::ProgramResult;

// Runs the command-line front end with stdout and stderr caught in files (not a terminal,
// so no progress display).
Result RunCli(const fs::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), TRAMELKA_CLI_PATH);
  return test::RunProgram(args, dir);
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tramelka-cli-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "io");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Bmp(const std::string& name) {
    const auto p = dir_ / name;
    test::BmpBuilder{.width = 9, .height = 9}.save(p.string());
    return p.string();
  }
  fs::path dir_;
};

TEST_F(Cli, MarksEveryFileSilently) {
  const std::string a = Bmp("a.bmp"), b = Bmp("b.bmp");
  const Result r = RunCli(dir_ / "io", {a, b});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(dir_ / "a.bak"));
  EXPECT_TRUE(fs::exists(dir_ / "b.bak"));
}

TEST_F(Cli, StopsAtTheFirstFailureWithTheErrorBoxText) {
  const std::string a = Bmp("a.bmp"), c = Bmp("c.bmp");
  const std::string missing = (dir_ / "missing.bmp").string();
  const Result r = RunCli(dir_ / "io", {a, missing, c});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tramelka-cli: " + ErrorDisplayText(FormatPath(msg::kFOpenError, missing)) + "\n");
  EXPECT_TRUE(fs::exists(dir_ / "a.bak"));
  EXPECT_FALSE(fs::exists(dir_ / "c.bak")) << "files after the failure are left alone";
}

TEST_F(Cli, KeepGoingProcessesTheRestAndStillFails) {
  const std::string a = Bmp("a.bmp"), c = Bmp("c.bmp");
  const std::string missing = (dir_ / "missing.bmp").string();
  const Result r = RunCli(dir_ / "io", {"--keep-going", a, missing, c});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(missing), std::string::npos);
  EXPECT_TRUE(fs::exists(dir_ / "c.bak"));
}

struct UsageRow {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* outContains;
  const char* errContains;
};
class CliUsage : public Cli, public ::testing::WithParamInterface<UsageRow> {};
TEST_P(CliUsage, AnswersWithTheRightStatusAndText) {
  const Result r = RunCli(dir_ / "io", GetParam().args);
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_NE(r.out.find(GetParam().outContains), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(GetParam().errContains), std::string::npos) << r.err;
}
INSTANTIATE_TEST_SUITE_P(
    Cases, CliUsage,
    ::testing::Values(UsageRow{"help", {"--help"}, 0, "Usage: tramelka-cli", ""},
                      UsageRow{"version", {"--version"}, 0, "tramelka-cli 1.", ""},
                      UsageRow{"no_files", {}, 2, "", "no FILE given"},
                      UsageRow{"unknown_option", {"--frobnicate", "x.bmp"}, 2, "", "unknown option '--frobnicate'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cli, DoubleDashLetsAFileNameStartWithADash) {
  test::BmpBuilder{.width = 3, .height = 3}.save((dir_ / "-odd.bmp").string());
  const Result r = RunCli(dir_ / "io", {"--", (dir_ / "-odd.bmp").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "-odd.bak"));
}

#ifndef _WIN32
// FIFOs, devices and symbolic links as POSIX has them.
// Odd entries in one batch: a FIFO fails at once instead of hanging, a link to a device
// and a dangling link fail without touching anything, a link to a picture marks the
// picture, and a backup name that is a second link of its file is replaced.
TEST_F(Cli, OddFilesInABatchFailAtOnceOrMarkWhatTheUserSees) {
  const std::string fifo = (dir_ / "pipe.bmp").string(), device = (dir_ / "null.bmp").string(),
                    dangling = (dir_ / "gone.bmp").string(), link = (dir_ / "link.bmp").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink("/dev/null", device);
  fs::create_symlink("nowhere.bmp", dangling);
  fs::create_directories(dir_ / "art");
  test::BmpBuilder{.width = 9, .height = 9}.save((dir_ / "art" / "tile.bmp").string());
  fs::create_symlink("art/tile.bmp", link);
  const std::string twice = Bmp("twice.bmp");
  fs::create_hard_link(twice, dir_ / "twice.bak");

  const Result r = RunCli(dir_ / "io", {"--keep-going", fifo, device, dangling, link, twice});
  EXPECT_EQ(r.status, 1);
  for (const std::string& failed : {fifo, device, dangling})
    EXPECT_NE(r.err.find(ErrorDisplayText(FormatPath(msg::kFOpenError, failed))), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 3) << r.err;
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(fs::read_symlink(device), "/dev/null");
  EXPECT_FALSE(fs::exists(dir_ / "pipe.bak"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "null.bak")));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(dir_ / "art" / "tile.bak"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link.bak")));
  EXPECT_EQ(fs::hard_link_count(twice), 1u);
  EXPECT_EQ(fs::hard_link_count(dir_ / "twice.bak"), 1u);
}
#endif

}  // namespace
}  // namespace tramelka
