// The per-file job under real faults rather than a stand-in file system: a file-size limit
// and a full tmpfs while the marked image is written, an old backup that cannot be
// removed, and a folder that takes no new file. After each: the error the user sees, the
// path and the backup byte for byte as they were, and no partial file.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <set>
#include <vector>

#include "files/Interrupts.h"
#include "job/ProcessFile.h"
#include "job/RestoreFile.h"
#include "core/Exceptions.h"
#include "support/Scratch.h"
#include "support/BmpBuilder.h"

namespace tramelka {
namespace {

using test::BmpBuilder;
using test::Bytes;
using test::ReadAll;
using test::WriteAll;
namespace stdfs = std::filesystem;

// 128 x 256 at 24 bits: 96 KiB of pixels, so a write stops well inside them.
Bytes Picture() {
  return BmpBuilder{.width = 128, .height = 256, .bpp = 24,
                    .pixel = [](int x, int y) { return static_cast<std::uint32_t>((x * 2) << 16 | y << 8 | (x ^ y)); }}
      .bytes();
}

const Bytes kOldBackup{'o', 'l', 'd', ' ', 'b', 'a', 'c', 'k', 'u', 'p'};

// The photo and its older backup in `folder_` (the scratch folder, or a mount inside it).
class JobFiles : public test::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    UseFolder(dir_);
  }

  void UseFolder(const stdfs::path& folder) {
    folder_ = folder;
    path_ = (folder / "photo.bmp").string();
    backup_ = (folder / "photo.bak").string();
  }

  void WriteBothFiles() {
    WriteAll(path_, original_);
    WriteAll(backup_, kOldBackup);
  }

  // Runs the job and returns the text of the error it raised (the type checked by the caller).
  template <typename Error>
  std::string ExpectJobFails() {
    try {
      ProcessFile(path_, {}, {});
    } catch (const Error& e) {
      return e.Message();
    } catch (const Exception& e) {
      ADD_FAILURE() << "raised another kind of error: " << e.Message();
      return {};
    }
    ADD_FAILURE() << "the job succeeded";
    return {};
  }

  void ExpectBothFilesAsBeforeAndNoPartial(const std::set<std::string>& ignore = {}) {
    EXPECT_TRUE(test::OriginalSafe(path_, original_, backup_, kOldBackup, ignore));
  }

  const Bytes original_ = Picture();
  stdfs::path folder_;
  std::string path_, backup_;
};

// --- The disk fills while the marked image is written ---------------------------------

// What the job in a child process raised: the error kind and its text.
struct ChildOutcome {
  std::string kind;
  std::string message;
};

// Runs `body` in a child process and gives back what it reported: its first line as the
// kind, the rest as the message.
ChildOutcome InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed", {}};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string report = body();
    const char* p = report.data();
    std::size_t left = report.size();
    while (left > 0) {
      const ssize_t n = ::write(fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string all;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) return {"child ended by signal " + std::to_string(WTERMSIG(status)), all};
  const std::size_t nl = all.find('\n');
  if (nl == std::string::npos) return {"no report", all};
  return {all.substr(0, nl), all.substr(nl + 1)};
}

// Runs the job in a child process whose files may not grow past `limit` bytes, set up as
// the front ends set themselves up (PrepareFileWrites), so the write fails with EFBIG
// instead of SIGXFSZ killing the child.
ChildOutcome RunJobUnderFileSizeLimit(const std::string& path, rlim_t limit) {
  return InChild([&]() -> std::string {
    PrepareFileWrites();
    const rlimit rl{limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return "setrlimit failed\n";
    try {
      ProcessFile(path, {}, {});
      return "no error\n";
    } catch (const EWriteError& e) {
      return "EWriteError\n" + e.Message();
    } catch (const Exception& e) {
      return "another Exception\n" + e.Message();
    } catch (...) {
      return "an error outside our family\n";
    }
  });
}

struct SizeLimit {
  const char* name;
  rlim_t (*limit)(rlim_t imageSize);
  friend void PrintTo(const SizeLimit& row, std::ostream* os) { *os << row.name; }
};

class file_size_limit : public JobFiles, public ::testing::WithParamInterface<SizeLimit> {};

TEST_P(file_size_limit, ends_in_a_write_error_with_both_files_as_before_and_no_partial) {
  WriteBothFiles();
  const rlim_t limit = GetParam().limit(original_.size());
  ASSERT_LT(limit, original_.size());
  const ChildOutcome outcome = RunJobUnderFileSizeLimit(path_, limit);
  EXPECT_EQ(outcome.kind, "EWriteError") << outcome.message;
  EXPECT_EQ(outcome.message, msg::kWriteError);
  ExpectBothFilesAsBeforeAndNoPartial();
}

INSTANTIATE_TEST_SUITE_P(
    , file_size_limit,
    ::testing::Values(SizeLimit{"nothing_fits", [](rlim_t) -> rlim_t { return 0; }},
                      SizeLimit{"headers_only", [](rlim_t) -> rlim_t { return 54; }},
                      SizeLimit{"half_the_image", [](rlim_t size) { return size / 2; }},
                      SizeLimit{"one_byte_short", [](rlim_t size) { return size - 1; }}),
    [](const auto& info) { return std::string(info.param.name); });

class disk_full : public JobFiles {};

TEST_F(disk_full, on_a_tiny_tmpfs_ends_in_a_write_error_with_both_files_as_before_and_no_partial) {
  const stdfs::path disk = dir_ / "disk";
  stdfs::create_directory(disk);
  // Room for the original and the older backup, and for about half of the marked image.
  const std::string options = "size=" + std::to_string((original_.size() * 3 / 2) / 4096 * 4096);
  if (auto refused = Mount("tmpfs", disk, "tmpfs", 0, options.c_str())) GTEST_SKIP() << "no tmpfs here: " << *refused;
  UseFolder(disk);
  WriteBothFiles();

  EXPECT_EQ(ExpectJobFails<EWriteError>(), msg::kWriteError);
  ExpectBothFilesAsBeforeAndNoPartial();
}

// --- The backup name holds an older file that cannot be removed ------------------------

enum class Undeletable { Immutable, AppendOnly, MountPoint };

struct UndeletableRow {
  const char* name;
  Undeletable how;
  bool picture = false;  // the picture itself, else the older backup
  friend void PrintTo(const UndeletableRow& row, std::ostream* os) { *os << row.name; }
};

// Sets or clears inode flags as chattr does; the reason when the file system refuses.
std::optional<std::string> ChangeInodeFlags(const std::string& path, int set, int clear) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::string("open: ") + std::strerror(errno);
  int flags = 0;
  std::optional<std::string> refused;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    refused = std::string("FS_IOC_GETFLAGS: ") + std::strerror(errno);
  } else {
    flags = (flags | set) & ~clear;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) refused = std::string("FS_IOC_SETFLAGS: ") + std::strerror(errno);
  }
  ::close(fd);
  return refused;
}

class file_that_cannot_be_replaced : public JobFiles, public ::testing::WithParamInterface<UndeletableRow> {
 protected:
  void TearDown() override {
    // An immutable or append-only file would outlive the scratch folder.
    if (flagged_) ChangeInodeFlags(Target(), 0, FS_IMMUTABLE_FL | FS_APPEND_FL);
    JobFiles::TearDown();
  }
  const std::string& Target() const { return GetParam().picture ? path_ : backup_; }
  bool flagged_ = false;
};

// The older backup, or the picture itself, cannot be replaced: the run stops with the
// picture, the older backup and the folder exactly as they were.
TEST_P(file_that_cannot_be_replaced, is_an_error_and_nothing_is_replaced) {
  WriteBothFiles();
  std::set<std::string> ignore;
  switch (GetParam().how) {
    case Undeletable::Immutable:
    case Undeletable::AppendOnly: {
      const int flag = GetParam().how == Undeletable::Immutable ? FS_IMMUTABLE_FL : FS_APPEND_FL;
      if (auto refused = ChangeInodeFlags(Target(), flag, 0))
        GTEST_SKIP() << "this file system keeps no such flag: " << *refused;
      flagged_ = true;
      break;
    }
    case Undeletable::MountPoint: {
      // Another file mounted over the name: unlink answers EBUSY.
      const stdfs::path cover = dir_ / "cover";
      stdfs::create_directory(cover);
      WriteAll(cover / "old", GetParam().picture ? original_ : kOldBackup);
      ignore.insert("cover");
      if (auto refused = Mount((cover / "old").c_str(), Target(), nullptr, MS_BIND))
        GTEST_SKIP() << "no bind mounts here: " << *refused;
      break;
    }
  }
  if (GetParam().picture) {
    EXPECT_EQ(ExpectJobFails<EFCreateError>(), FormatPath(msg::kFCreateError, path_));
  } else {
    EXPECT_EQ(ExpectJobFails<EBackupError>(), FormatPath(msg::kBackupCreate, backup_));
  }
  ExpectBothFilesAsBeforeAndNoPartial(ignore);
}

INSTANTIATE_TEST_SUITE_P(, file_that_cannot_be_replaced,
                         ::testing::Values(UndeletableRow{"immutable_file", Undeletable::Immutable},
                                           UndeletableRow{"append_only_file", Undeletable::AppendOnly},
                                           UndeletableRow{"file_mounted_over_it", Undeletable::MountPoint},
                                           // The older backup used to be deleted before these
                                           // stopped the run.
                                           UndeletableRow{"immutable_picture", Undeletable::Immutable, true},
                                           UndeletableRow{"append_only_picture", Undeletable::AppendOnly, true},
                                           UndeletableRow{"picture_mounted_over", Undeletable::MountPoint, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- A folder that takes no new file ---------------------------------------------------
// The tests run as root in CI, where permission bits refuse nothing; a read-only mount
// or a file system out of inodes refuses for real.

enum class NoNewFile { ReadOnlyBindMount, ReadOnlyTmpfs, TmpfsOutOfInodes };

struct NoNewFileRow {
  const char* name;
  NoNewFile how;
  friend void PrintTo(const NoNewFileRow& row, std::ostream* os) { *os << row.name; }
};

class folder_that_takes_no_new_file : public JobFiles, public ::testing::WithParamInterface<NoNewFileRow> {};

TEST_P(folder_that_takes_no_new_file, is_an_error_and_nothing_is_replaced) {
  const stdfs::path folder = dir_ / "folder";
  stdfs::create_directory(folder);
  UseFolder(folder);
  std::set<std::string> ignore;
  std::optional<std::string> refused;
  switch (GetParam().how) {
    case NoNewFile::ReadOnlyBindMount:
      WriteBothFiles();
      refused = Mount(folder.c_str(), folder, nullptr, MS_BIND);
      if (!refused) refused = Mount(nullptr, folder, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY);
      break;
    case NoNewFile::ReadOnlyTmpfs:
      refused = Mount("tmpfs", folder, "tmpfs", 0, "size=1m");
      if (refused) break;
      WriteBothFiles();
      refused = Mount(nullptr, folder, nullptr, MS_REMOUNT | MS_RDONLY, "size=1m");
      break;
    case NoNewFile::TmpfsOutOfInodes: {
      refused = Mount("tmpfs", folder, "tmpfs", 0, "size=1m,nr_inodes=32");
      if (refused) break;
      WriteBothFiles();
      // Use up every inode left, in a folder of its own.
      stdfs::create_directory(folder / "fill");
      ignore.insert("fill");
      int made = 0;
      for (; made < 64; ++made) {
        const int fd = ::open((folder / "fill" / std::to_string(made)).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0) break;
        ::close(fd);
      }
      ASSERT_LT(made, 64) << "the tmpfs did not run out of inodes";
      break;
    }
  }
  if (refused) GTEST_SKIP() << "mounting is not allowed here: " << *refused;

  EXPECT_EQ(ExpectJobFails<EFCreateError>(), FormatPath(msg::kFCreateError, path_));
  ExpectBothFilesAsBeforeAndNoPartial(ignore);
}

INSTANTIATE_TEST_SUITE_P(, folder_that_takes_no_new_file,
                         ::testing::Values(NoNewFileRow{"read_only_bind_mount", NoNewFile::ReadOnlyBindMount},
                                           NoNewFileRow{"read_only_tmpfs", NoNewFile::ReadOnlyTmpfs},
                                           NoNewFileRow{"tmpfs_out_of_inodes", NoNewFile::TmpfsOutOfInodes}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tramelka

namespace tramelka {
namespace {

// --- Another user's picture ---------------------------------------------------------
// The job run by a user other than the picture's owner, in a child process that drops
// root's rights (CI runs as root): in a world-writable sticky folder, as a member of the
// picture's group in a group-shared folder. The marked image may never pass to the runner,
// nor be readable by a group the original did not give it to.

ChildOutcome RunJobAs(const std::string& path, uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  return InChild([&]() -> std::string {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
      return "cannot drop rights\n";
    try {
      ProcessFile(path, {}, {});
      return "done\n";
    } catch (const EAttributesNotKept& e) {
      return "EAttributesNotKept\n" + e.Message();
    } catch (const Exception& e) {
      return "another Exception\n" + e.Message();
    }
  });
}

using another_users_picture = JobFiles;

TEST_F(another_users_picture, in_a_sticky_folder_is_refused_with_nothing_changed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to hand the picture to another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
  WriteBothFiles();
  ASSERT_EQ(::chown(path_.c_str(), 4321, 4321), 0);
  ASSERT_EQ(::chown(backup_.c_str(), 4321, 4321), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);  // even one anyone may write
  const ChildOutcome r = RunJobAs(path_, 4322, 4322, {});
  EXPECT_EQ(r.kind, "EAttributesNotKept") << r.message;
  EXPECT_EQ(r.message, FormatPath(msg::kAttributesNotKept, path_));
  ExpectBothFilesAsBeforeAndNoPartial();
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
}

TEST_F(another_users_picture, marked_by_its_owner_keeps_the_shared_group) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as another user";
  // alice (4321) in the group "shared" (4400); the folder is the group's.
  ASSERT_EQ(::chown(dir_.c_str(), 0, 4400), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0775), 0);
  WriteBothFiles();
  for (const std::string& f : {path_, backup_}) {
    ASSERT_EQ(::chown(f.c_str(), 4321, 4400), 0);
    ASSERT_EQ(::chmod(f.c_str(), 0660), 0);
  }
  const ChildOutcome r = RunJobAs(path_, 4321, 4321, {4321, 4400});
  EXPECT_EQ(r.kind, "done") << r.message;
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4400u) << "the group was given to the runner's own group";
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(ReadAll(backup_), original_);
}

}  // namespace
}  // namespace tramelka

namespace tramelka {
namespace {

// --- FAT through FUSE ---------------------------------------------------------------
// fusefat has no hard links, no unnamed files and no no-replace rename (EINVAL): the job
// must still mark there, with a copy of the original as its backup, and an older backup
// must go only once the marked image is in place.
class fat_through_fuse : public JobFiles {
 protected:
  void TearDown() override {
    if (mounted_) std::system(("fusermount3 -u '" + (dir_ / "fat").string() + "' 2>/dev/null").c_str());
    JobFiles::TearDown();
  }
  bool mounted_ = false;

  // Mounts a new FAT file system on fat/ and works there; false where this machine has no
  // fusefat or FUSE.
  bool MountFat() {
    const stdfs::path image = dir_ / "fat.img", mount = dir_ / "fat";
    stdfs::create_directory(mount);
    const std::string make = "truncate -s 16M '" + image.string() + "' && mkfs.vfat '" + image.string() +
                             "' >/dev/null 2>&1 && fusefat -o rw+ '" + image.string() + "' '" + mount.string() +
                             "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return false;
    mounted_ = true;
    UseFolder(mount);
    return true;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(fat_through_fuse, marks_with_a_copy_as_the_backup) {
  if (!MountFat()) GTEST_SKIP() << "no fusefat or FUSE here";
  WriteBothFiles();
  ProcessFile(path_, {}, {});
  EXPECT_EQ(ReadAll(backup_), original_);
  const auto marked = ReadAll(path_);
  ASSERT_TRUE(marked.has_value());
  EXPECT_NE(*marked, original_);
  EXPECT_EQ(marked->size(), original_.size());
  EXPECT_EQ(Names(), (std::vector<std::string>{"photo.bak", "photo.bmp"}));
}

// FAT cannot exchange two names either: the restore swaps the marked image and its backup
// through a copy of the marked image under a name of ours, and a second restore swaps
// them back, with nothing of ours left.
TEST_F(fat_through_fuse, restores_and_restores_again_without_an_exchange) {
  if (!MountFat()) GTEST_SKIP() << "no fusefat or FUSE here";
  WriteAll(path_, original_);
  ProcessFile(path_, {}, {});
  const auto marked = ReadAll(path_);
  ASSERT_TRUE(marked.has_value());
  RestoreFile(path_);
  EXPECT_EQ(ReadAll(path_), original_);
  EXPECT_EQ(ReadAll(backup_), marked);
  RestoreFile(path_);
  EXPECT_EQ(ReadAll(path_), marked);
  EXPECT_EQ(ReadAll(backup_), original_);
  EXPECT_EQ(Names(), (std::vector<std::string>{"photo.bak", "photo.bmp"}));
}

}  // namespace
}  // namespace tramelka
