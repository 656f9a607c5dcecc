#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "job/RestoreFile.h"
#include "job/ProcessFile.h"
#include "core/Exceptions.h"
#include "support/BmpBuilder.h"
#include "support/FaultyFileSystem.h"
#include "support/Raises.h"
#include "support/Scratch.h"

namespace tramelka {
namespace {

namespace fs = std::filesystem;
using test::FaultyFileSystem;
using test::FsCall;

// What a name holds: the file's text, "<dir>" for a folder, "" for nothing.
std::string Holds(const fs::path& p) {
  if (fs::is_directory(fs::symlink_status(p))) return "<dir>";
  if (!fs::is_regular_file(fs::symlink_status(p))) return "";
  const auto bytes = test::ReadAll(p);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

void Put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class RestoreTest : public test::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    path_ = dir_ / "photo.bmp";
    backup_ = dir_ / "photo.bak";
  }
  fs::path path_, backup_;
};

// The exchange itself; refusal, the other behaviour, is a table below.
using swap = RestoreTest;

TEST_F(swap, swaps_the_file_and_its_backup_and_a_second_restore_swaps_them_back) {
  Put(path_, "marked");
  Put(backup_, "original");
  RestoreFile(path_.string());
  EXPECT_EQ(Holds(path_), "original");
  EXPECT_EQ(Holds(backup_), "marked");
  RestoreFile(path_.string());
  EXPECT_EQ(Holds(path_), "marked");
  EXPECT_EQ(Holds(backup_), "original");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(swap, through_a_symbolic_link_swaps_beside_the_target_and_keeps_the_link) {
  fs::create_directories(dir_ / "real");
  Put(dir_ / "real" / "photo.bmp", "marked");
  Put(dir_ / "real" / "photo.bak", "original");
  fs::create_symlink("real/photo.bmp", dir_ / "link.bmp");
  RestoreFile((dir_ / "link.bmp").string());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.bmp"));
  EXPECT_EQ(Holds(dir_ / "real" / "photo.bmp"), "original");
  EXPECT_EQ(Holds(dir_ / "real" / "photo.bak"), "marked");
  EXPECT_FALSE(fs::exists(dir_ / "link.bak"));
}

// Where the file system has no exchange (FAT, exFAT; Windows), the swap goes through a
// second name of the marked image; the crash-safety of its steps is in
// ProcessFileCrashTest.cpp, on the in-memory file system.
TEST_F(swap, without_an_exchange_swaps_through_a_second_name_and_leaves_none_of_ours) {
  Put(path_, "marked");
  Put(backup_, "original");
  FaultyFileSystem noExchange;
  noExchange.failOn = FsCall::RenameExchange;
  noExchange.error = EINVAL;
  RestoreFile(path_.string(), noExchange);
  EXPECT_EQ(Holds(path_), "original");
  EXPECT_EQ(Holds(backup_), "marked");
  RestoreFile(path_.string(), noExchange);
  EXPECT_EQ(Holds(path_), "marked");
  EXPECT_EQ(Holds(backup_), "original");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// A backup replaced by a folder once the marked image has its second name stops the swap
// before the rename, with the second name gone.
TEST_F(swap, without_an_exchange_a_backup_replaced_before_the_rename_stops_it) {
  Put(path_, "marked");
  Put(backup_, "original");
  FaultyFileSystem faulty;
  faulty.failOn = FsCall::RenameExchange;
  faulty.error = EOPNOTSUPP;
  faulty.hookOn = FsCall::Link;
  faulty.hook = [&] {
    fs::rename(backup_, dir_ / "moved-away");
    fs::create_directory(backup_);
  };
  EXPECT_TRUE(test::Raises<Exception>([&] { RestoreFile(path_.string(), faulty); },
                                      FormatPath(msg::kSourceChanged, path_.string())));
  EXPECT_EQ(Holds(path_), "marked");
  EXPECT_EQ(Holds(backup_), "<dir>");
  EXPECT_EQ(Holds(dir_ / "moved-away"), "original");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

// Every refusal names the file or its backup and leaves both names as they were.
struct RefusalRow {
  const char* name;
  std::function<void(const fs::path& dir)> setup;  // beside "photo.bmp" = "marked"
  FsCall failOn;
  int error;
  const char* text;
  const char* named;  // which name the message holds
  const char* backupAfter;
};

class refusal : public RestoreTest, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(refusal, names_the_file_and_changes_nothing) {
  const RefusalRow& row = GetParam();
  Put(path_, "marked");
  row.setup(dir_);
  FaultyFileSystem faulty;
  faulty.failOn = row.failOn;
  faulty.error = row.error;
  EXPECT_TRUE(test::Raises<Exception>([&] { RestoreFile(path_.string(), faulty); },
                                      FormatPath(row.text, (dir_ / row.named).string())));
  EXPECT_EQ(Holds(path_), "marked");
  EXPECT_EQ(Holds(backup_), row.backupAfter);
}

INSTANTIATE_TEST_SUITE_P(
    , refusal,
    ::testing::Values(
        RefusalRow{"no_backup", [](const fs::path&) {}, FsCall::None, 0, msg::kBackupMissing, "photo.bak", ""},
        RefusalRow{"backup_is_a_folder", [](const fs::path& d) { fs::create_directory(d / "photo.bak"); },
                   FsCall::None, 0, msg::kBackupNotRegular, "photo.bak", "<dir>"},
        RefusalRow{"backup_is_a_link",
                   [](const fs::path& d) {
                     Put(d / "elsewhere", "original");
                     fs::create_symlink("elsewhere", d / "photo.bak");
                   },
                   FsCall::None, 0, msg::kBackupNotRegular, "photo.bak", ""},
        RefusalRow{"exchange_refused", [](const fs::path& d) { Put(d / "photo.bak", "original"); },
                   FsCall::RenameExchange, EACCES, msg::kExchangeFailed, "photo.bmp", "original"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(refusal, a_missing_file_or_a_file_that_is_its_own_backup_name_is_refused) {
  Put(backup_, "original");
  EXPECT_TRUE(test::Raises<Exception>([&] { RestoreFile(path_.string()); },
                                      FormatPath(msg::kFileMissing, path_.string())));
  EXPECT_TRUE(test::Raises<Exception>([&] { RestoreFile(backup_.string()); },
                                      FormatPath(msg::kBackupIsSource, backup_.string())));
  EXPECT_EQ(Holds(backup_), "original");
  EXPECT_EQ(Holds(path_), "");
}

// The swap happens under the folder lock marking runs take around their replace.
TEST_F(swap, swaps_under_the_folder_lock_of_marking_runs) {
  Put(path_, "marked");
  Put(backup_, "original");
  FaultyFileSystem faulty;
  faulty.hookOn = FsCall::RenameExchange;
  int tryLock = 0;
  faulty.hook = [&] {
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    tryLock = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
    ::close(fd);
  };
  RestoreFile(path_.string(), faulty);
  EXPECT_EQ(tryLock, EWOULDBLOCK) << "another run could take the folder's lock during the swap";
  EXPECT_EQ(Holds(path_), "original");
}

// Two restores of one file at once: the one that takes the folder lock second finds the
// file restored already, under the lock, and leaves it (told to skip such a file); told to
// swap whatever is there, it swaps back.
TEST_F(swap, a_restore_that_waited_for_another_finds_the_file_restored_already) {
  for (const IfRestored ifRestored : {IfRestored::Skip, IfRestored::SwapAgain}) {
    SCOPED_TRACE(ifRestored == IfRestored::Skip ? "skip" : "swap again");
    const auto original = test::BmpBuilder{.width = 20, .height = 9, .pixel = [](int x, int y) {
                                       return std::uint32_t(x * 0x0b0907 + y * 0x030105);
                                     }}.bytes();
    test::WriteAll(path_, original);
    fs::remove(backup_);
    ProcessFile(path_.string(), {}, {});
    const auto marked = *test::ReadAll(path_);
    FaultyFileSystem faulty;
    faulty.hookOn = FsCall::LockDirectory;
    faulty.hook = [&] {
      faulty.hookOn = FsCall::None;
      EXPECT_TRUE(RestoreFile(path_.string(), FileSystem::Default(), IfRestored::Skip));
    };
    const bool swapped = RestoreFile(path_.string(), faulty, ifRestored);
    EXPECT_EQ(swapped, ifRestored == IfRestored::SwapAgain);
    EXPECT_EQ(test::ReadAll(path_), swapped ? marked : original);
    EXPECT_EQ(test::ReadAll(backup_), swapped ? original : marked);
  }
}

// A folder that takes the backup's name between the checks and the swap is swapped back
// out of the path at once: the picture ends where it was, and nothing is deleted.
TEST_F(swap, a_backup_replaced_just_before_the_swap_is_swapped_back) {
  Put(path_, "marked");
  Put(backup_, "original");
  FaultyFileSystem faulty;
  faulty.hookOn = FsCall::RenameExchange;
  faulty.hook = [&] {
    fs::rename(backup_, dir_ / "moved-away");
    fs::create_directory(backup_);
  };
  EXPECT_TRUE(test::Raises<Exception>([&] { RestoreFile(path_.string(), faulty); },
                                      FormatPath(msg::kSourceChanged, path_.string())));
  EXPECT_EQ(Holds(path_), "marked");
  EXPECT_EQ(Holds(backup_), "<dir>");
  EXPECT_EQ(Holds(dir_ / "moved-away"), "original");
}

}  // namespace
}  // namespace tramelka
