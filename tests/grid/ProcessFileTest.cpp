/*
 * Runs ProcessFile on real files in a temporary folder and compares bytes, notifications and error
 * messages with what the job should leave. A fixture gives each test its own folder with a source
 * name and a backup name, and after most runs the folder is searched for leftover names. Failures
 * come from a file system object passed as the last argument, which makes one chosen call fail or
 * runs a hook at that call. Read together, the expected outcomes show the job's order: load,
 * notify the height, write a new file, drop the older backup, put the original under the backup
 * name, rename the new file to the path.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "grid/BackupName.h"
#include "grid/ProcessFile.h"
#include "platform/Exceptions.h"
#include "support/BmpBuilder.h"
#include "support/FaultyFileSystem.h"

namespace tramelka {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::BmpBuilder;
using test::FaultyFileSystem;
using test::FsCall;

// A missing file gives nullopt while a zero-byte file gives an empty vector, so one EXPECT_EQ can
// tell "no backup" from "empty backup".
std::optional<Bytes> ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  // The folder check is needed because on POSIX a stream can open a folder without error and would
  // then read as an empty file.
  if (!f || fs::is_directory(p)) return std::nullopt;
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The stream is closed on return, so the bytes can be read through the path as soon as this is
// done.
void WriteAll(const fs::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TBitmap Decode(const Bytes& b) {
  TBitmap bmp;
  MemorySource src(b);
  bmp.LoadFromStream(src);
  return bmp;
}

// Nine columns and ten rows are just enough for a second grid line each way, at x = 8 and y = 8.
// The channels stay within a byte: red reaches 8 * 25 = 200 and green 9 * 20 = 180.
Bytes Picture() {
  return BmpBuilder{.width = 9, .height = 10, .bpp = 24,
                    .pixel = [](int x, int y) { return BmpBuilder::Rgb24(RGB(static_cast<std::uint8_t>(x * 25), static_cast<std::uint8_t>(y * 20), 40)); }}
      .bytes();
}

// Expects n to be no larger than b; a larger n would pad with zeros instead of cutting.
Bytes Prefix(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

class JobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("tramelka-job-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Files left from an earlier run under the same name would be reported by Strays. Removing a
    // folder that does not exist is no error.
    fs::remove_all(dir_);
    // A parameterized test has a slash in its name, which makes this a nested path, so the parent
    // must be created too.
    fs::create_directories(dir_);
    path_ = (dir_ / "photo.bmp").string();
    backup_ = (dir_ / "photo.bak").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Names in the folder besides the two the job may touch: a partial file left behind
  // shows up here.
  std::vector<std::string> Strays() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n != "photo.bmp" && n != "photo.bak") out.push_back(n);
    }
    return out;
  }

  fs::path dir_;
  std::string path_, backup_;
};

TEST_F(JobTest, MarksThePathKeepsTheOriginalAsBackupAndNotifiesInOrder) {
  const Bytes original = Picture();
  WriteAll(path_, original);
  WriteAll(backup_, {'o', 'l', 'd'});

  // Both callbacks append to one list, so the comparison also proves that the height comes before
  // the first row.
  std::vector<std::string> calls;
  ProcessFile(path_, [&](std::int32_t h) { calls.push_back("h" + std::to_string(h)); },
              [&](std::int32_t y) { calls.push_back("r" + std::to_string(y)); });

  std::vector<std::string> expected{"h10"};
  for (int y = 0; y < 10; ++y) expected.push_back("r" + std::to_string(y));
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(ReadAll(backup_), original);
  const TBitmap marked = Decode(*ReadAll(path_));
  const TBitmap before = Decode(original);
  ASSERT_EQ(marked.Width(), 9);
  ASSERT_EQ(marked.Height(), 10);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 9; ++x) {
      const TColor o = before.Pixel(x, y);
      // With 9 by 10 pixels the grid is columns 0 and 8 and rows 0 and 8. Pixel (8, 3) is RGB(200,
      // 60, 40) and must be lightened; pixel (3, 3) must be unchanged.
      const bool grid = x % 8 == 0 || y % 8 == 0;
      ASSERT_EQ(marked.Pixel(x, y),
                grid ? RGB(LightenChannel(GetRValue(o)), LightenChannel(GetGValue(o)), LightenChannel(GetBValue(o))) : o);
    }
  EXPECT_TRUE(Strays().empty());
}

#ifndef _WIN32
// POSIX owners and permission bits (Windows has neither; its read-only attribute is
// tested with the Windows file rules).
TEST_F(JobTest, TheMarkedImageKeepsTheOwnerAndPermissionBits) {
  WriteAll(path_, Picture());
  ::chmod(path_.c_str(), 0640);
  // Running as root (as CI does), hand the file to another user: the marked image must
  // keep that owner rather than become root's.
  if (::geteuid() == 0) ASSERT_EQ(::chown(path_.c_str(), 4321, 4322), 0);
  struct stat owned {};
  ASSERT_EQ(::stat(path_.c_str(), &owned), 0);
  // Without root the chown is skipped, so the expected owner is whatever stat reports, not the
  // fixed ids.
  const auto ownerBefore = owned.st_uid, groupBefore = owned.st_gid;

  ProcessFile(path_, {}, {});

  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, owned.st_ino) << "the path holds a new file";
  // The mask drops the file type bits and keeps the permissions with the setuid, setgid and sticky
  // bits, so an extra bit would fail too.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, ownerBefore);
  EXPECT_EQ(st.st_gid, groupBefore);
}
#endif

// The second run takes the once-marked image as its original, so that image replaces the first
// backup and the unmarked picture is no longer in the folder.
TEST_F(JobTest, RunTwiceLeavesTwiceMarkedAtThePathAndOnceMarkedAsBackup) {
  WriteAll(path_, Picture());
  ProcessFile(path_, {}, {});
  const auto once = ReadAll(path_);
  ProcessFile(path_, {}, {});
  EXPECT_EQ(ReadAll(backup_), once);
  // Red of pixel (0, 0): 0 -> 76 -> 129.
  EXPECT_EQ(GetRValue(Decode(*ReadAll(path_)).Pixel(0, 0)), 129);
  EXPECT_EQ(GetRValue(Decode(*once).Pixel(0, 0)), 76);
}

// A full palette has no room for the grid's colours, so the file becomes 24-bit; the job
// marks it row by row as it writes, and must still give the file DrawGrid and a save give
// and keep the original safe when the disk fills up after the headers.
TEST_F(JobTest, AFullPaletteImageBecomes24BitAndADiskFullMidwayLeavesTheOriginal) {
  // All 256 entries an 8-bit table can hold are used. Blue wraps at a byte: entry 100 gets 300 -
  // 256 = 44.
  std::vector<test::BmpRgb> palette(256);
  for (unsigned i = 0; i < 256; ++i)
    palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i / 2), static_cast<std::uint8_t>(i * 3)};
  const Bytes original = BmpBuilder{.width = 11, .height = 13, .bpp = 8, .palette = palette,
                                    .pixel = [](int x, int y) { return std::uint32_t((x * 29 + y * 7) % 256); }}
                             .bytes();
  // The expected file is built by decoding, drawing and saving the image as a whole, separately
  // from the job.
  TBitmap expected = Decode(original);
  DrawGrid(expected, {});
  MemorySink want;
  expected.SaveToStream(want);

  FaultyFileSystem diskFull;
  diskFull.failOn = FsCall::Write;
  diskFull.error = ENOSPC;
  diskFull.failAfter = 1;  // the headers go through
  WriteAll(path_, original);
  EXPECT_THROW(ProcessFile(path_, {}, {}, diskFull), EWriteError);
  EXPECT_EQ(ReadAll(path_), original);
  // No backup existed before, and the write failed before the job reached the backup step, so
  // there is still none.
  EXPECT_EQ(ReadAll(backup_), std::nullopt);
  EXPECT_TRUE(Strays().empty());

  // The failed run left the path untouched, so the same file can now be marked with the ordinary
  // file system.
  std::vector<std::int32_t> rows;
  ProcessFile(path_, {}, [&](std::int32_t y) { rows.push_back(y); });
  EXPECT_EQ(ReadAll(path_), want.Bytes());
  EXPECT_EQ(ReadAll(backup_), original);
  std::vector<std::int32_t> expectedRows(13);
  for (std::int32_t y = 0; y < 13; ++y) expectedRows[static_cast<std::size_t>(y)] = y;
  EXPECT_EQ(rows, expectedRows);
  EXPECT_TRUE(Strays().empty());
}

// An empty image still reports its height, 0, but no row. The backup must exist as an empty file,
// which ReadAll keeps apart from a missing one.
TEST_F(JobTest, ZeroByteFileIsAnEmptyImage) {
  WriteAll(path_, {});
  std::vector<std::int32_t> heights, rows;
  ProcessFile(path_, [&](std::int32_t h) { heights.push_back(h); }, [&](std::int32_t y) { rows.push_back(y); });
  EXPECT_EQ(heights, std::vector<std::int32_t>{0});
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(ReadAll(path_), Bytes{});
  EXPECT_EQ(ReadAll(backup_), Bytes{});
}

TEST_F(JobTest, CutShortPixelDataIsMarkedAtTheHeadersSize) {
  // The headers take 54 bytes and a row 16 * 3 = 48 with no padding, so the file ends after 5 of
  // its 16 rows, at byte 294.
  const Bytes cut = BmpBuilder{.width = 16, .height = 16, .bpp = 24, .cutAt = 54 + 48 * 5}.bytes();
  WriteAll(path_, cut);
  ProcessFile(path_, {}, {});
  EXPECT_EQ(ReadAll(backup_), cut);
  const TBitmap marked = Decode(*ReadAll(path_));
  EXPECT_EQ(marked.Width(), 16);
  EXPECT_EQ(marked.Height(), 16);
}

// Failures before anything is written: the path and the backup are as they were, no
// notification beyond what the row says, and the message names the file.
struct LoadFailure {
  const char* name;
  std::optional<Bytes> content;  // nullopt: no file at the path
  const char* message;           // %s is the path
  bool heightNotified = false;
  // The callback throws after a successful load, which shows that an exception from the caller
  // also leaves both files alone.
  bool throwFromHeight = false;
};
class JobLoadFailure : public JobTest, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(JobLoadFailure, LeavesBothFilesAsTheyWere) {
  const LoadFailure& row = GetParam();
  // For the missing file nothing is written, and the later comparison with nullopt proves that the
  // job did not create one.
  if (row.content) WriteAll(path_, *row.content);
  WriteAll(backup_, {'o', 'l', 'd'});
  int heights = 0;
  try {
    ProcessFile(path_, [&](std::int32_t) {
      ++heights;
      if (row.throwFromHeight) throw EAbort("");
    }, [&](std::int32_t) { FAIL() << "no row may be reported"; });
    FAIL() << "expected an error";
  } catch (const Exception& e) {
    // The aborting row carries an empty message that is not compared; its checks are the count and
    // the files.
    if (!row.throwFromHeight) EXPECT_EQ(e.Message(), FormatPath(row.message, path_));
  }
  EXPECT_EQ(heights, row.heightNotified ? 1 : 0);
  EXPECT_EQ(ReadAll(path_), row.content);
  EXPECT_EQ(ReadAll(backup_), (Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(Strays().empty());
}

// Thirteen bytes are one short of the 14-byte BMP file header, hence a read error. The PNG row has
// 18 bytes, enough for that header, so it is refused for its content instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobLoadFailure,
    ::testing::Values(LoadFailure{"missing", std::nullopt, msg::kFOpenError},
                      LoadFailure{"thirteen_bytes", Prefix(Picture(), 13), msg::kReadError},
                      LoadFailure{"png_named_bmp", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0},
                                  msg::kInvalidGraphic},
                      LoadFailure{"height_notification_throws", Picture(), "", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Faults from the point where the marked image is written: the path keeps the whole
// original, no partial file stays, and nothing under the backup name is replaced by
// anything but the original.
enum class BackupAfter { Old, Nothing, Original };
// One call that is made to fail with an errno value, and what the user is told and the backup name
// holds afterwards.
struct Fault {
  const char* name;
  FsCall call;
  int error;
  const char* message;  // %s filled with the path or the backup name
  bool messageNamesBackup;
  // Shows how far the job got: Old means the earlier backup was not yet deleted, Nothing that it
  // was deleted but not replaced, Original that only the last rename was missing.
  BackupAfter backup;
};
class JobFault : public JobTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(JobFault, NeverLosesTheOriginal) {
  const Fault& row = GetParam();
  const Bytes original = Picture();
  WriteAll(path_, original);
  WriteAll(backup_, {'o', 'l', 'd'});
  FaultyFileSystem faulty;
  faulty.failOn = row.call;
  faulty.error = row.error;
  try {
    ProcessFile(path_, {}, {}, faulty);
    FAIL() << "expected an error";
  } catch (const Exception& e) {
    // The write error has no path to fill in and is compared as it stands. The test for it
    // compares pointers, which works because the rows use the same constant.
    EXPECT_EQ(e.Message(), row.message == msg::kWriteError ? std::string(msg::kWriteError)
                                                          : FormatPath(row.message, row.messageNamesBackup ? backup_ : path_));
  }
  EXPECT_EQ(ReadAll(path_), original);
  const Bytes old{'o', 'l', 'd'};
  EXPECT_EQ(ReadAll(backup_), row.backup == BackupAfter::Old        ? std::optional<Bytes>(old)
                              : row.backup == BackupAfter::Original ? std::optional<Bytes>(original)
                                                                    : std::nullopt);
  // Comparing with an empty list, rather than asking for emptiness, prints the stray names on
  // failure.
  EXPECT_EQ(Strays(), std::vector<std::string>{});
}

// EIO on Link must stop the job, unlike EPERM, which makes it fall back to a rename in a later
// test.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobFault,
    ::testing::Values(
        Fault{"disk_full_while_writing", FsCall::Write, ENOSPC, msg::kWriteError, false, BackupAfter::Old},
        Fault{"fsync_fails", FsCall::Fsync, EIO, msg::kWriteError, false, BackupAfter::Old},
        Fault{"folder_takes_no_new_file", FsCall::CreateExclusive, EACCES, msg::kFCreateError, false, BackupAfter::Old},
        Fault{"old_backup_cannot_be_deleted", FsCall::Unlink, EPERM, msg::kBackupCreate, true, BackupAfter::Old},
        // The older backup is gone by then; the original stays at the path.
        Fault{"link_fails_oddly", FsCall::Link, EIO, msg::kBackupCreate, true, BackupAfter::Nothing},
        Fault{"final_rename_fails", FsCall::Rename, EIO, msg::kFCreateError, false, BackupAfter::Original}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JobTest, AFolderUnderTheBackupNameIsAnErrorAndStays) {
  const Bytes original = Picture();
  WriteAll(path_, original);
  fs::create_directory(backup_);
  // A file inside makes any removal or emptying of the folder visible.
  WriteAll(fs::path(backup_) / "inside", {'x'});
  try {
    ProcessFile(path_, {}, {});
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), FormatPath(msg::kBackupCreate, backup_));
  }
  EXPECT_EQ(ReadAll(path_), original);
  EXPECT_EQ(ReadAll(fs::path(backup_) / "inside"), Bytes{'x'});
  EXPECT_TRUE(Strays().empty());
}

TEST_F(JobTest, AFileThatAppearsUnderTheBackupNameIsNeverReplaced) {
  const Bytes original = Picture();
  WriteAll(path_, original);
  FaultyFileSystem faulty;
  // The file appears just before the link is made, too late for the job to have cleared it as an
  // older backup. Making the link must therefore fail on an existing name instead of replacing it.
  faulty.hookOn = FsCall::Link;
  faulty.hook = [&] { WriteAll(backup_, {'n', 'e', 'w'}); };
  EXPECT_THROW(ProcessFile(path_, {}, {}, faulty), EFCreateError);
  EXPECT_EQ(ReadAll(path_), original);
  EXPECT_EQ(ReadAll(backup_), (Bytes{'n', 'e', 'w'}));
  EXPECT_TRUE(Strays().empty());
}

TEST_F(JobTest, WhereLinksAreRefusedTheOriginalIsRenamedWithoutReplacing) {
  const Bytes original = Picture();
  WriteAll(path_, original);
  FaultyFileSystem faulty;
  faulty.failOn = FsCall::Link;
  // EPERM is what Linux gives for link on a file system without hard links.
  faulty.error = EPERM;
  ProcessFile(path_, {}, {}, faulty);
  EXPECT_EQ(ReadAll(backup_), original);
  EXPECT_NE(ReadAll(path_), original);
  EXPECT_TRUE(Strays().empty());

  // And when the final rename then fails, the original gets its name back.
  const Bytes marked = *ReadAll(path_);
  // failOn holds a single call, but here Link and Rename must both fail, so Rename is overridden.
  // The original is still moved to the backup name and back, so those moves cannot depend on
  // Rename.
  struct LinkAndRename : FaultyFileSystem {
    int Rename(const std::string&, const std::string&) override {
      errno = EIO;
      return -1;
    }
  } linkRename;
  linkRename.failOn = FsCall::Link;
  linkRename.error = EPERM;
  EXPECT_THROW(ProcessFile(path_, {}, {}, linkRename), EFCreateError);
  EXPECT_EQ(ReadAll(path_), marked) << "the rename to the backup name was undone";
  EXPECT_EQ(ReadAll(backup_), std::nullopt) << "the older backup went first";
  EXPECT_TRUE(Strays().empty());
}

// The source already ends in .bak, so its backup name is its own path. Going on would treat the
// source as an older backup and delete it.
TEST_F(JobTest, ASourceThatIsItsOwnBackupNameIsRefusedUntouched) {
  const Bytes original = Picture();
  WriteAll(backup_, original);
  try {
    ProcessFile(backup_, {}, {});
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), FormatPath(msg::kBackupIsSource, backup_));
  }
  EXPECT_EQ(ReadAll(backup_), original);
  EXPECT_TRUE(Strays().empty());
}

struct Swap {
  const char* name;
  bool vanish;  // else replaced by another file
};
class JobSourceChanges : public JobTest, public ::testing::WithParamInterface<Swap> {};

TEST_P(JobSourceChanges, BetweenLoadAndBackupStopsTheJob) {
  WriteAll(path_, Picture());
  WriteAll(backup_, {'o', 'l', 'd'});
  const Bytes other = BmpBuilder{.width = 2, .height = 2}.bytes();
  FaultyFileSystem faulty;
  // The new file is created after the source was loaded and before the backup is touched, so the
  // hook changes the path within that gap.
  faulty.hookOn = FsCall::CreateExclusive;
  faulty.hook = [&] {
    // Removing first puts a different file at the path instead of rewriting the loaded one.
    fs::remove(path_);
    if (!GetParam().vanish) WriteAll(path_, other);
  };
  try {
    ProcessFile(path_, {}, {}, faulty);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), FormatPath(msg::kSourceChanged, path_));
  }
  // Whatever is at the path now belongs to someone else: the job must neither overwrite the other
  // file nor bring back the vanished one.
  EXPECT_EQ(ReadAll(path_), GetParam().vanish ? std::nullopt : std::optional<Bytes>(other));
  // The source is checked before the older backup is deleted, so a stopped job does not cost the
  // user that backup.
  EXPECT_EQ(ReadAll(backup_), (Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(Strays().empty());
}
INSTANTIATE_TEST_SUITE_P(Cases, JobSourceChanges, ::testing::Values(Swap{"vanishes", true}, Swap{"replaced", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tramelka
