// The crash-safe replace on its own, without a bitmap: the new bytes take the path, the
// old file becomes the backup, and every refusal leaves the path and the backup as they
// were with no partial file behind.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/Exceptions.h"
#include "platform/SafeReplace.h"
#include "reliability/Scratch.h"
#include "support/FaultyFileSystem.h"

namespace tramelka::test {
namespace {

// Three contents that differ in bytes and in length (3, 5 and 4), so a test can tell by reading a
// name which of the files ended up there.
const Bytes kOld{'o', 'l', 'd'};
const Bytes kOlder{'o', 'l', 'd', 'e', 'r'};
const Bytes kNew{'n', 'e', 'w', '!'};

class SafeReplace : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    target_ = {(dir_ / "photo.bmp").string(), (dir_ / "photo.bmp").string(), (dir_ / "photo.bak").string()};
    WriteAll(target_.file, kOld);
    WriteAll(target_.backup, kOlder);
  }

  // Taken through the real file system even where a test replaces through a faulty one. It
  // describes the file at the moment of the call, so a test that changes the file afterwards must
  // call this first. The check is an EXPECT because ASSERT needs a function returning void.
  FileIdentity Identity() const {
    FileIdentity id;
    EXPECT_EQ(FileSystem::Default().Lstat(target_.file, id), 0);
    return id;
  }

  // Writes kNew as the partial file and replaces the file with it.
  void Replace(FileSystem& fs, const FileIdentity& original, const std::function<void()>& beforeReplace = {}) {
    // Lives until the end of this function, also when the replace throws, so a Strays() call after
    // Replace sees the folder once the partial file's own clean-up has run.
    PartialFile partial(fs, target_, original, {});
    partial.Write([](ByteSink& sink) { sink.Write(kNew.data(), kNew.size()); }, kNew.size(), {});
    // The hook runs when the new bytes are complete but the path still has the old file: the
    // moment at which another program's change has to be noticed.
    if (beforeReplace) beforeReplace();
    ReplaceKeepingBackup(fs, target_, original, partial);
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

TEST_F(SafeReplace, puts_the_new_bytes_at_the_path_and_keeps_the_old_file_as_the_backup) {
  // The new bytes arrive in a different file, so 0640 is found at the path afterwards only if the
  // mode was carried over from the old one.
  ASSERT_EQ(::chmod(target_.file.c_str(), 0640), 0);
  std::vector<std::uint64_t> progress;
  const FileIdentity original = Identity();
  {
    PartialFile partial(FileSystem::Default(), target_, original, {});
    partial.Write([](ByteSink& sink) { sink.Write(kNew.data(), kNew.size()); }, kNew.size(),
                  [&](std::uint64_t done, std::uint64_t total) {
                    EXPECT_EQ(total, kNew.size());
                    progress.push_back(done);
                  });
    ReplaceKeepingBackup(FileSystem::Default(), target_, original, partial);
  }
  // Four bytes written in one piece give one report, 4 of 4.
  EXPECT_EQ(progress, std::vector<std::uint64_t>{kNew.size()});
  EXPECT_EQ(ReadAll(target_.file), kNew);
  EXPECT_EQ(ReadAll(target_.backup), kOld);
  struct stat st {};
  ASSERT_EQ(::stat(target_.file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_TRUE(Strays().empty());
}

TEST_F(SafeReplace, stops_when_the_path_no_longer_holds_the_file_that_was_read) {
  const FileIdentity original = Identity();
  const Bytes other{'o', 't', 'h', 'e', 'r', 's'};
  // The identity was read before the hook overwrites the file, and the partial file is written by
  // then, so ReplaceKeepingBackup is what has to find the difference.
  EXPECT_THROW(Replace(FileSystem::Default(), original, [&] { WriteAll(target_.file, other); }), ESourceChanged);
  EXPECT_EQ(ReadAll(target_.file), other);
  EXPECT_EQ(ReadAll(target_.backup), kOlder);
  EXPECT_TRUE(Strays().empty());
}

TEST_F(SafeReplace, stops_at_an_older_backup_that_is_not_a_regular_file) {
  // A folder takes the backup's name; the replace must refuse it, not remove it or move it aside.
  stdfs::remove(target_.backup);
  stdfs::create_directory(target_.backup);
  EXPECT_THROW(Replace(FileSystem::Default(), Identity()), EBackupError);
  EXPECT_EQ(ReadAll(target_.file), kOld);
  EXPECT_TRUE(stdfs::is_directory(target_.backup));
  EXPECT_TRUE(Strays().empty());
}

TEST_F(SafeReplace, a_named_partial_file_is_used_where_unnamed_ones_are_not_and_removed_on_failure) {
  FaultyFileSystem noUnnamed;
  // The error a file system gives when it cannot make unnamed files; the partial file then has to
  // fall back to a visible name.
  noUnnamed.failOn = FsCall::CreateUnnamed;
  noUnnamed.error = EOPNOTSUPP;
  std::vector<std::string> duringWrite;
  {
    PartialFile partial(noUnnamed, target_, Identity(), {});
    // Read before Write is called: the named file exists from construction on. The braces around
    // this block end the partial file's life before the last Strays() check.
    duringWrite = Strays();
    EXPECT_THROW(partial.Write([](ByteSink&) { throw EWriteError(msg::kWriteError); }, 0, {}), EWriteError);
  }
  ASSERT_EQ(duringWrite.size(), 1u);
  // rfind with start position 0 matches at the beginning only, so this tests the prefix; the
  // characters after the marker may vary.
  EXPECT_EQ(duringWrite[0].rfind(std::string("photo.bmp") + kPartialMarker, 0), 0u) << duringWrite[0];
  EXPECT_EQ(ReadAll(target_.file), kOld);
  EXPECT_EQ(ReadAll(target_.backup), kOlder);
  EXPECT_TRUE(Strays().empty());
}

TEST_F(SafeReplace, clears_a_named_partial_file_a_kill_left_when_it_writes_unnamed_ones) {
  // Eight characters follow the marker here and eleven in the name below, so only this one has the
  // form of a partial file left by a killed run.
  const std::string left = target_.file + kPartialMarker + "abcd1234";
  const std::string notOurs = target_.file + kPartialMarker + "toolongname";
  WriteAll(left, kNew);
  WriteAll(notOurs, kNew);
  FileSystem& fs = FileSystem::Default();
  // The case holds only where unnamed files work, so one is tried first and the test is skipped on
  // a negative result. The descriptor must be closed here, since nothing else owns it.
  const int probe = fs.CreateUnnamed(dir_.string(), 0600);
  if (probe < 0) GTEST_SKIP() << "no unnamed files in the scratch folder's file system";
  fs.Close(probe);
  Replace(fs, Identity());
  EXPECT_FALSE(stdfs::exists(left));
  EXPECT_TRUE(stdfs::exists(notOurs)) << "only eight characters after the marker are ours";
}

TEST_F(SafeReplace, follows_a_link_to_the_file_behind_it_and_knows_a_file_that_is_its_own_backup_name) {
  FileSystem& fs = FileSystem::Default();
  const std::string link = (dir_ / "link.bmp").string();
  stdfs::create_symlink("photo.bmp", link);
  // The link's text is relative and is resolved beside the link. The comparison uses the canonical
  // path because links in the scratch folder's own path may be resolved as well; a path that is no
  // link comes back as it was given, as the next check shows.
  EXPECT_EQ(stdfs::path(FileBehind(fs, link)), stdfs::canonical(target_.file));
  EXPECT_EQ(FileBehind(fs, target_.file), target_.file);
  stdfs::create_symlink("nowhere.bmp", dir_ / "dangling.bmp");
  EXPECT_THROW(FileBehind(fs, (dir_ / "dangling.bmp").string()), EFOpenError);

  EXPECT_FALSE(IsOwnBackupName(fs, target_.file, target_.backup));
  EXPECT_TRUE(IsOwnBackupName(fs, target_.backup, target_.backup));
  // The older backup has to go first, because a hard link cannot be made over an existing name.
  // Both names then lead to one file, so comparing file identities alone would wrongly call the
  // file its own backup.
  stdfs::remove(target_.backup);
  stdfs::create_hard_link(target_.file, target_.backup);
  EXPECT_FALSE(IsOwnBackupName(fs, target_.file, target_.backup)) << "a second link is an older backup";
}

}  // namespace
}  // namespace tramelka::test
