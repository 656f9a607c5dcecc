// The crash-safe replace on its own, without a bitmap: the new bytes take the path, the
// old file becomes the backup, and every refusal leaves the path and the backup as they
// were with no partial file behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/Exceptions.h"
#include "files/SafeReplace.h"
#include "support/Scratch.h"
#include "support/FaultyFileSystem.h"
#include "support/Raises.h"

namespace tramelka::test {
namespace {

const Bytes kOld{'o', 'l', 'd'};
const Bytes kOlder{'o', 'l', 'd', 'e', 'r'};
const Bytes kNew{'n', 'e', 'w', '!'};

class SafeReplaceTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    target_ = {(dir_ / "photo.bmp").string(), (dir_ / "photo.bmp").string(), (dir_ / "photo.bak").string()};
    WriteAll(target_.file, kOld);
    WriteAll(target_.backup, kOlder);
  }

  Original Read() const {
    Original original;
    EXPECT_EQ(FileSystem::Default().Lstat(target_.file, original.identity), 0);
    return original;
  }

  static void WriteNew(ByteSink& sink) { sink.Write(kNew.data(), kNew.size()); }

  // Writes kNew as the partial file and replaces the file with it.
  void Replace(FileSystem& fs, const Original& original, const std::function<void()>& beforeCommit = {}) {
    SafeReplace replace(fs, target_, original);
    replace.Write(WriteNew, kNew.size(), {});
    if (beforeCommit) beforeCommit();
    replace.Commit();
  }

  std::vector<std::string> Strays() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n != "photo.bmp" && n != "photo.bak") out.push_back(n);
    }
    return out;
  }

  ReplaceTarget target_;
};

// What the replace does, what stops it, and its partial file: one fixture for all three.
using commit = SafeReplaceTest;
using refusal = SafeReplaceTest;
using partial_file = SafeReplaceTest;

TEST_F(commit, puts_the_new_bytes_at_the_path_and_keeps_the_old_file_as_the_backup) {
  ASSERT_EQ(::chmod(target_.file.c_str(), 0640), 0);
  std::vector<std::uint64_t> progress;
  {
    SafeReplace replace(FileSystem::Default(), target_, Read());
    replace.Write(WriteNew, kNew.size(), [&](std::uint64_t done, std::uint64_t total) {
      EXPECT_EQ(total, kNew.size());
      progress.push_back(done);
    });
    replace.Commit();
  }
  EXPECT_EQ(progress, std::vector<std::uint64_t>{kNew.size()});
  EXPECT_EQ(ReadAll(target_.file), kNew);
  EXPECT_EQ(ReadAll(target_.backup), kOld);
  struct stat st {};
  ASSERT_EQ(::stat(target_.file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(Strays().empty());
}

TEST_F(refusal, stops_when_the_path_no_longer_holds_the_file_that_was_read) {
  const Bytes other{'o', 't', 'h', 'e', 'r', 's'};
  EXPECT_TRUE(Raises<ESourceChanged>([&] { Replace(FileSystem::Default(), Read(), [&] { WriteAll(target_.file, other); }); },
                                     FormatPath(msg::kSourceChanged, target_.path)));
  EXPECT_TRUE(OriginalSafe(target_.file, other, target_.backup, kOlder));
}

TEST_F(refusal, stops_at_an_older_backup_that_is_not_a_regular_file) {
  stdfs::remove(target_.backup);
  stdfs::create_directory(target_.backup);
  EXPECT_TRUE(Raises<EBackupError>([&] { Replace(FileSystem::Default(), Read()); },
                                   FormatPath(msg::kBackupCreate, target_.backup)));
  EXPECT_EQ(ReadAll(target_.file), kOld);
  EXPECT_TRUE(stdfs::is_directory(target_.backup));
  EXPECT_TRUE(Strays().empty());
}

TEST_F(partial_file, a_named_partial_file_is_used_where_unnamed_ones_are_not_and_removed_on_failure) {
  FaultyFileSystem noUnnamed;
  noUnnamed.failOn = FsCall::CreateUnnamed;
  noUnnamed.error = EOPNOTSUPP;
  std::vector<std::string> duringWrite;
  {
    SafeReplace replace(noUnnamed, target_, Read());
    EXPECT_THROW(replace.Write([&](ByteSink&) {
      duringWrite = Strays();
      throw EWriteError(msg::kWriteError);
    }, 0, {}), EWriteError);
  }
  ASSERT_EQ(duringWrite.size(), 1u);
  EXPECT_EQ(duringWrite[0].rfind(std::string("photo.bmp") + kPartialMarker, 0), 0u) << duringWrite[0];
  EXPECT_TRUE(OriginalSafe(target_.file, kOld, target_.backup, kOlder));
}

TEST_F(partial_file, one_a_killed_run_left_under_the_same_name_gives_way) {
  const std::string left = target_.file + kPartialMarker;
  const std::string notOurs = target_.file + kPartialMarker + "-abcd1234";
  WriteAll(left, kOlder);
  WriteAll(notOurs, kOlder);
  Replace(FileSystem::Default(), Read());
  EXPECT_FALSE(stdfs::exists(left));
  EXPECT_TRUE(stdfs::exists(notOurs));
  EXPECT_EQ(ReadAll(target_.file), kNew);
  EXPECT_EQ(ReadAll(target_.backup), kOld);
}

// A file name near the 255-byte limit leaves no room for ours beside it: they go under a
// short name in the folder, one that depends only on the file's name, so that the next
// run finds it without listing the folder.
TEST_F(partial_file, beside_a_name_near_the_length_limit_has_a_short_name_the_next_run_finds) {
  const std::string stem(246, 'n');
  FaultyFileSystem noUnnamed;
  noUnnamed.failOn = FsCall::CreateUnnamed;
  noUnnamed.error = EOPNOTSUPP;
  noUnnamed.failTimes = -1;
  // The names of ours in the folder while a replace of `file` writes its partial file.
  const auto namesWhileWriting = [&](const std::string& file) {
    target_ = {(dir_ / file).string(), (dir_ / file).string(), (dir_ / (stem + ".bak")).string()};
    WriteAll(target_.file, kOld);
    std::vector<std::string> names;
    SafeReplace replace(noUnnamed, target_, Read());
    replace.Write([&](ByteSink& sink) {
      for (const auto& e : stdfs::directory_iterator(dir_))
        if (e.path().filename().string().rfind(".tramelka", 0) == 0) names.push_back(e.path().string());
      WriteNew(sink);
    }, kNew.size(), {});
    return names;  // dropped without its commit, as by a kill: here its destructor removes the file
  };
  const std::vector<std::string> other = namesWhileWriting(stem + "x.bmp");
  const std::vector<std::string> first = namesWhileWriting(stem + ".bmp");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(other.size(), 1u);
  const std::string shortName = first[0];
  EXPECT_EQ(stdfs::path(shortName).filename().string().rfind(std::string(kPartialMarker) + "-", 0), 0u) << shortName;
  EXPECT_EQ(namesWhileWriting(stem + ".bmp"), first) << "the same file has the same, run after run";
  EXPECT_NE(other, first) << "another file has another";

  WriteAll(shortName, kOlder);  // as a kill would have left it
  RepairKilledReplaceLocked(FileSystem::Default(), target_);
  EXPECT_FALSE(stdfs::exists(shortName));
}

TEST_F(commit, where_links_are_refused_the_backup_is_a_copy_and_the_path_never_empties) {
  FaultyFileSystem noLinks;
  noLinks.failOn = FsCall::Link;
  noLinks.error = EPERM;
  Replace(noLinks, Read(), [&] { ASSERT_EQ(ReadAll(target_.file), kOld); });
  EXPECT_EQ(ReadAll(target_.file), kNew);
  EXPECT_EQ(ReadAll(target_.backup), kOld);
  EXPECT_TRUE(Strays().empty());
}

TEST_F(commit, follows_a_link_to_the_file_behind_it_and_knows_a_file_that_is_its_own_backup_name) {
  FileSystem& fs = FileSystem::Default();
  const std::string link = (dir_ / "link.bmp").string();
  stdfs::create_symlink("photo.bmp", link);
  EXPECT_EQ(stdfs::path(FileBehind(fs, link)), stdfs::canonical(target_.file));
  EXPECT_EQ(FileBehind(fs, target_.file), target_.file);
  stdfs::create_symlink("nowhere.bmp", dir_ / "dangling.bmp");
  const std::string dangling = (dir_ / "dangling.bmp").string();
  EXPECT_TRUE(Raises<EFOpenError>([&] { FileBehind(fs, dangling); }, FormatPath(msg::kFOpenError, dangling)));

  EXPECT_FALSE(IsOwnBackupName(fs, target_.file, target_.backup));
  EXPECT_TRUE(IsOwnBackupName(fs, target_.backup, target_.backup));
  stdfs::remove(target_.backup);
  stdfs::create_hard_link(target_.file, target_.backup);
  EXPECT_FALSE(IsOwnBackupName(fs, target_.file, target_.backup)) << "a second link is an older backup";
}

}  // namespace
}  // namespace tramelka::test
