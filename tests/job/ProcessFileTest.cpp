#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "job/AlreadyMarked.h"
#include "job/BackupName.h"
#include "job/ProcessFile.h"
#include "job/RestoreFile.h"
#include "reference/DrawGrid.h"
#include "core/Exceptions.h"
#include "support/BmpBuilder.h"
#include "support/FaultyFileSystem.h"
#include "support/Raises.h"
#include "support/Scratch.h"

namespace tramelka {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ReadAll;
using test::WriteAll;
using test::BmpBuilder;
using test::FaultyFileSystem;
using test::FsCall;

TBitmap Decode(const Bytes& b) {
  TBitmap bmp;
  MemorySource src(b);
  bmp.LoadFromStream(src);
  return bmp;
}

Bytes Picture() {
  return BmpBuilder{.width = 9, .height = 10, .bpp = 24,
                    .pixel = [](int x, int y) { return BmpBuilder::Rgb24(ColorOf(static_cast<std::uint8_t>(x * 25), static_cast<std::uint8_t>(y * 20), 40)); }}
      .bytes();
}

Bytes Prefix(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

// True where the folder's file system makes unnamed files (O_TMPFILE); Windows has none,
// and the job then names its partial file from the start.
bool MakesUnnamedFiles(const fs::path& dir) {
  FileSystem& files = FileSystem::Default();
  const int fd = files.CreateUnnamed(dir.string(), 0600);
  if (fd < 0) return false;
  files.Close(fd);
  return true;
}

class JobTest : public test::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    path_ = (dir_ / "photo.bmp").string();
    backup_ = (dir_ / "photo.bak").string();
  }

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

  std::string path_, backup_;
};

// The job's behaviours, each a suite of its own over the one fixture.
using mark = JobTest;
using metadata = JobTest;
using backup = JobTest;
using partial_file = JobTest;
using concurrent_runs = JobTest;

TEST_F(mark, marks_the_path_keeps_the_original_as_backup_and_notifies_in_order) {
  const Bytes original = Picture();
  WriteAll(path_, original);
  WriteAll(backup_, {'o', 'l', 'd'});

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
      const bool grid = x % 8 == 0 || y % 8 == 0;
      ASSERT_EQ(marked.Pixel(x, y),
                grid ? ColorOf(LightenChannel(RedOf(o)), LightenChannel(GreenOf(o)), LightenChannel(BlueOf(o))) : o);
    }
  EXPECT_TRUE(Strays().empty());
}

#ifndef _WIN32
// POSIX owners and permission bits (Windows has neither; its read-only attribute is
// tested with the Windows file rules).
TEST_F(metadata, the_marked_image_keeps_the_owner_and_permission_bits) {
  WriteAll(path_, Picture());
  ::chmod(path_.c_str(), 0640);
  // Running as root (as CI does), hand the file to another user: the marked image must
  // keep that owner rather than become root's.
  if (::geteuid() == 0) ASSERT_EQ(::chown(path_.c_str(), 4321, 4322), 0);
  struct stat owned {};
  ASSERT_EQ(::stat(path_.c_str(), &owned), 0);
  const auto ownerBefore = owned.st_uid, groupBefore = owned.st_gid;

  ProcessFile(path_, {}, {});

  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_NE(st.st_ino, owned.st_ino) << "the path holds a new file";
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, ownerBefore);
  EXPECT_EQ(st.st_gid, groupBefore);
}

// Access narrowed while the file waits for its turn (prepared ahead, as the pipelined
// batch does) is what the marked image has: the look at the old file's mode, owner and
// attributes is taken again when it is put in place.
TEST_F(metadata, access_narrowed_while_the_file_waits_for_its_turn_stays_narrowed) {
  WriteAll(path_, Picture());
  ::chmod(path_.c_str(), 0644);
  const bool notes = ::setxattr(path_.c_str(), "user.tramelka-test", "wide", 4, 0) == 0;
  auto prepared = PrepareFile(path_, Turn::Ahead, FlushPartial::Later, {}, {});
  if (!prepared) GTEST_SKIP() << "this file system has no unnamed files: nothing is prepared ahead";
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  if (notes) ASSERT_EQ(::removexattr(path_.c_str(), "user.tramelka-test"), 0);
  prepared->Finish();

  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (notes) EXPECT_LT(::getxattr(path_.c_str(), "user.tramelka-test", nullptr, 0), 0) << "the removed note came back";
  EXPECT_EQ(ReadAll(backup_), std::optional<Bytes>(Picture()));
}
#endif

TEST_F(mark, run_twice_leaves_twice_marked_at_the_path_and_once_marked_as_backup) {
  WriteAll(path_, Picture());
  ProcessFile(path_, {}, {});
  const auto once = ReadAll(path_);
  ProcessFile(path_, {}, {});
  EXPECT_EQ(ReadAll(backup_), once);
  // Red of pixel (0, 0): 0 -> 76 -> 129.
  EXPECT_EQ(RedOf(Decode(*ReadAll(path_)).Pixel(0, 0)), 129);
  EXPECT_EQ(RedOf(Decode(*once).Pixel(0, 0)), 76);
}

// A full palette whose every entry is shown has no room for the grid's colours, so the
// file becomes 24-bit; the job marks it row by row as it writes, and must still give the
// file DrawGrid and a save give and keep the original safe when the disk fills up after
// the headers.
TEST_F(mark, a_full_palette_image_becomes_24_bit_and_a_disk_full_midway_leaves_the_original) {
  std::vector<test::BmpRgb> palette(256);
  for (unsigned i = 0; i < 256; ++i)
    palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i / 2), static_cast<std::uint8_t>(i * 3)};
  const Bytes original = BmpBuilder{.width = 17, .height = 16, .bpp = 8, .palette = palette,
                                    .pixel = [](int x, int y) { return std::uint32_t((x + 17 * y) % 256); }}
                             .bytes();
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
  EXPECT_EQ(ReadAll(backup_), std::nullopt);
  EXPECT_TRUE(Strays().empty());

  std::vector<std::int32_t> rows;
  ProcessFile(path_, {}, [&](std::int32_t y) { rows.push_back(y); });
  EXPECT_EQ(ReadAll(path_), want.Bytes());
  EXPECT_EQ(ReadAll(backup_), original);
  std::vector<std::int32_t> expectedRows(16);
  for (std::int32_t y = 0; y < 16; ++y) expectedRows[static_cast<std::size_t>(y)] = y;
  EXPECT_EQ(rows, expectedRows);
  EXPECT_TRUE(Strays().empty());
}

TEST_F(mark, a_zero_byte_file_is_an_empty_image) {
  WriteAll(path_, {});
  std::vector<std::int32_t> heights, rows;
  ProcessFile(path_, [&](std::int32_t h) { heights.push_back(h); }, [&](std::int32_t y) { rows.push_back(y); });
  EXPECT_EQ(heights, std::vector<std::int32_t>{0});
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(ReadAll(path_), Bytes{});
  EXPECT_EQ(ReadAll(backup_), Bytes{});
}

TEST_F(mark, cut_short_pixel_data_is_marked_at_the_headers_size) {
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
  bool throwFromHeight = false;
};
class load_failure : public JobTest, public ::testing::WithParamInterface<LoadFailure> {};

// A build without PNG support reads a PNG as a BMP it cannot read.
#if TRAMELKA_PNG
constexpr const char* kPngCutShort = msg::kReadError;
#else
constexpr const char* kPngCutShort = msg::kInvalidGraphic;
#endif

TEST_P(load_failure, leaves_both_files_as_they_were) {
  const LoadFailure& row = GetParam();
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
    if (!row.throwFromHeight) EXPECT_EQ(e.Message(), FormatPath(row.message, path_));
  }
  EXPECT_EQ(heights, row.heightNotified ? 1 : 0);
  EXPECT_EQ(ReadAll(path_), row.content);
  EXPECT_EQ(ReadAll(backup_), (Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(Strays().empty());
}

INSTANTIATE_TEST_SUITE_P(
    , load_failure,
    ::testing::Values(LoadFailure{"missing", std::nullopt, msg::kFOpenError},
                      LoadFailure{"thirteen_bytes", Prefix(Picture(), 13), msg::kReadError},
                      // The signature decides the format, whatever the name says.
                      LoadFailure{"png_named_bmp_cut_short", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0},
                                  kPngCutShort},
                      LoadFailure{"neither_bmp_nor_png", Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, 0, 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0},
                                  msg::kInvalidGraphic},
                      LoadFailure{"height_notification_throws", Picture(), "", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Faults from the point where the marked image is written: the run reports them, and the
// path and the backup name hold what they held before, the older backup included, with no
// partial file left.
struct Fault {
  const char* name;
  FsCall call;
  int error;
  const char* message;  // %s filled with the path or the backup name
  bool messageNamesBackup;
  int failAfter = 0;  // matching calls that succeed first
};
class fault : public JobTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(fault, changes_nothing_and_is_reported) {
  const Fault& row = GetParam();
  if ((row.call == FsCall::LinkUnnamed || row.call == FsCall::Close) && !MakesUnnamedFiles(dir_))
    GTEST_SKIP() << "no unnamed files here: the partial file is named from the start";
  const Bytes original = Picture();
  WriteAll(path_, original);
  WriteAll(backup_, {'o', 'l', 'd'});
  FaultyFileSystem faulty;
  faulty.failOn = row.call;
  faulty.error = row.error;
  faulty.failAfter = row.failAfter;
  const std::string expected = row.message == msg::kWriteError
                                   ? std::string(msg::kWriteError)
                                   : FormatPath(row.message, row.messageNamesBackup ? backup_ : path_);
  EXPECT_TRUE(test::Raises<Exception>([&] { ProcessFile(path_, {}, {}, faulty); }, expected));
  EXPECT_TRUE(test::OriginalSafe(path_, original, backup_, Bytes{'o', 'l', 'd'}));
}

INSTANTIATE_TEST_SUITE_P(
    , fault,
    ::testing::Values(
        Fault{"source_cannot_be_opened", FsCall::OpenRead, EACCES, msg::kFOpenError, false},
        Fault{"disk_full_while_writing", FsCall::Write, ENOSPC, msg::kWriteError, false},
        Fault{"fsync_fails", FsCall::Fsync, EIO, msg::kWriteError, false},
        Fault{"folder_takes_no_new_file", FsCall::CreateUnnamed, EACCES, msg::kFCreateError, false},
        Fault{"naming_the_finished_file_fails", FsCall::LinkUnnamed, EIO, msg::kFCreateError, false},
        Fault{"link_fails_oddly", FsCall::Link, EIO, msg::kBackupCreate, true},
        // An immutable or append-only file, a bind mount, a sticky folder: the marked
        // image cannot take the path, after the original has its second name.
        Fault{"marked_image_cannot_take_the_path", FsCall::Rename, EPERM, msg::kFCreateError, false},
        Fault{"path_is_a_mount_point", FsCall::Rename, EBUSY, msg::kFCreateError, false},
        // The folder's flush after that rename: the original goes back to the path.
        Fault{"folder_flush_fails", FsCall::FsyncDirectory, EIO, msg::kWriteError, false},
        // The original cannot take the backup name: it goes back to the path.
        Fault{"older_backup_cannot_be_replaced", FsCall::Rename, EPERM, msg::kBackupCreate, true, 1},
        // The first close is the look at the file's signature, the second the loaded
        // file's, whose answers do not matter; the third is the marked image's, named once
        // the original has its second name.
        Fault{"closing_the_marked_image_fails", FsCall::Close, EIO, msg::kWriteError, false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(backup, a_folder_under_the_backup_name_is_an_error_and_stays) {
  const Bytes original = Picture();
  WriteAll(path_, original);
  fs::create_directory(backup_);
  WriteAll(fs::path(backup_) / "inside", {'x'});
  EXPECT_TRUE(test::Raises<EBackupError>([&] { ProcessFile(path_, {}, {}); }, FormatPath(msg::kBackupCreate, backup_)));
  EXPECT_EQ(ReadAll(path_), original);
  EXPECT_EQ(ReadAll(fs::path(backup_) / "inside"), Bytes{'x'});
  EXPECT_TRUE(Strays().empty());
}

// A file that another program puts under the backup name while the run is under way is
// not replaced: the run stops, and the original goes back to the path. With links and
// with a copy of the original as its second name.
TEST_F(backup, a_file_that_appears_under_the_backup_name_is_never_replaced) {
  const Bytes original = Picture();
  for (const bool links : {true, false}) {
    for (const bool older : {false, true}) {
      SCOPED_TRACE(std::string(links ? "links" : "links refused") + (older ? ", older backup" : ""));
      WriteAll(path_, original);
      fs::remove(backup_);
      if (older) WriteAll(backup_, {'o', 'l', 'd'});
      FaultyFileSystem faulty;
      if (!links) {
        faulty.failOn = FsCall::Link;
        faulty.error = EPERM;
        faulty.failTimes = -1;
      }
      // Right after the marked image took the path, before the backup name is touched.
      faulty.hookOn = FsCall::FsyncDirectory;
      faulty.hook = [&] {
        fs::remove(backup_);
        WriteAll(backup_, {'n', 'e', 'w'});
      };
      EXPECT_TRUE(test::Raises<EBackupError>([&] { ProcessFile(path_, {}, {}, faulty); },
                                             FormatPath(msg::kBackupCreate, backup_)));
      EXPECT_EQ(ReadAll(path_), original);
      EXPECT_EQ(ReadAll(backup_), (Bytes{'n', 'e', 'w'}));
      EXPECT_TRUE(Strays().empty());
    }
  }
}

// Where the file system refuses hard links the original's second name is a copy, so that
// the path keeps the original until the marked image takes its place.
TEST_F(backup, where_links_are_refused_the_backup_is_a_copy_and_a_failure_changes_nothing) {
  const Bytes original = Picture();
  WriteAll(path_, original);
  WriteAll(backup_, {'o', 'l', 'd'});
  ::chmod(path_.c_str(), 0640);
  FaultyFileSystem faulty;
  faulty.failOn = FsCall::Link;
  faulty.error = EPERM;
  faulty.failTimes = -1;
  faulty.hookOn = FsCall::Rename;
  std::optional<Bytes> atPathBeforeRename, backupBeforeRename;
  faulty.hook = [&] {
    atPathBeforeRename = ReadAll(path_);
    backupBeforeRename = ReadAll(backup_);
  };
  ProcessFile(path_, {}, {}, faulty);
  EXPECT_EQ(atPathBeforeRename, original);
  EXPECT_EQ(backupBeforeRename, (Bytes{'o', 'l', 'd'})) << "the older backup goes only once the marked image is in place";
  EXPECT_EQ(ReadAll(backup_), original);
  EXPECT_NE(ReadAll(path_), original);
#ifndef _WIN32  // Windows' read-only attribute: WinJob.AReadOnlyOriginalIsMarkedAndBothFilesStayReadOnly
  struct stat st {};
  ASSERT_EQ(::stat(backup_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "the copy keeps the original's permission bits";
#endif
  EXPECT_TRUE(Strays().empty());

  // When the marked image then cannot take the path, both names keep what they held.
  const Bytes marked = *ReadAll(path_);
  struct : FaultyFileSystem {
    int Rename(const std::string&, const std::string&) override {
      errno = EPERM;
      return -1;
    }
  } noRename;
  noRename.failOn = FsCall::Link;
  noRename.error = EPERM;
  noRename.failTimes = -1;
  EXPECT_THROW(ProcessFile(path_, {}, {}, noRename), EFCreateError);
  EXPECT_EQ(ReadAll(path_), marked);
  EXPECT_EQ(ReadAll(backup_), original);
  EXPECT_TRUE(Strays().empty());
}

TEST_F(backup, a_source_that_is_its_own_backup_name_is_refused_untouched) {
  const Bytes original = Picture();
  WriteAll(backup_, original);
  EXPECT_TRUE(test::Raises<EBackupError>([&] { ProcessFile(backup_, {}, {}); },
                                         FormatPath(msg::kBackupIsSource, backup_)));
  EXPECT_EQ(ReadAll(backup_), original);
  EXPECT_TRUE(Strays().empty());
}

struct Swap {
  const char* name;
  bool vanish;  // else replaced by another file
};
class source_change : public JobTest, public ::testing::WithParamInterface<Swap> {};

TEST_P(source_change, between_load_and_backup_stops_the_job) {
  WriteAll(path_, Picture());
  WriteAll(backup_, {'o', 'l', 'd'});
  const Bytes other = BmpBuilder{.width = 2, .height = 2}.bytes();
  FaultyFileSystem faulty;
  faulty.hookOn = FsCall::CreateUnnamed;
  faulty.hook = [&] {
    fs::remove(path_);
    if (!GetParam().vanish) WriteAll(path_, other);
  };
  EXPECT_TRUE(test::Raises<ESourceChanged>([&] { ProcessFile(path_, {}, {}, faulty); },
                                           FormatPath(msg::kSourceChanged, path_)));
  EXPECT_EQ(ReadAll(path_), GetParam().vanish ? std::nullopt : std::optional<Bytes>(other));
  EXPECT_EQ(ReadAll(backup_), (Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(Strays().empty());
}
INSTANTIATE_TEST_SUITE_P(, source_change, ::testing::Values(Swap{"vanishes", true}, Swap{"replaced", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another program changes the original while its rows are read and the marked file is
// written, the original open in the job: it may delete the file, or rename it away and
// put another in its place, and the run then stops as above, with the other program's
// files as it left them. Renaming another file onto the path replaces the original on
// Linux, with the same end; Windows refuses that rename while the file is open anywhere,
// and the run then marks the original as if nothing had been tried.
enum class Meddle { Delete, RenameAwayAndPutAnother, RenameAnotherOnto };
struct Meddling {
  const char* name;
  Meddle how;
};
class changed_while_read : public JobTest, public ::testing::WithParamInterface<Meddling> {};

TEST_P(changed_while_read, stops_the_job_or_is_refused_to_the_other_program) {
  const Bytes original = Picture();
  const Bytes old{'o', 'l', 'd'};
  const Bytes other = BmpBuilder{.width = 2, .height = 2}.bytes();
  WriteAll(path_, original);
  WriteAll(backup_, old);
  const fs::path aside = dir_ / "aside.bmp", incoming = dir_ / "incoming.bmp";
  std::error_code renamed;  // what the other program's rename onto the path answered
  FaultyFileSystem faulty;
  faulty.hookOn = FsCall::Write;  // the marked file's first bytes: the original is open
  faulty.hook = [&] {
    switch (GetParam().how) {
      case Meddle::Delete:
        fs::remove(path_);
        break;
      case Meddle::RenameAwayAndPutAnother:
        fs::rename(path_, aside);
        WriteAll(path_, other);
        break;
      case Meddle::RenameAnotherOnto:
        WriteAll(incoming, other);
        fs::rename(incoming, path_, renamed);
        break;
    }
  };
  std::optional<std::string> failure;
  try {
    ProcessFile(path_, {}, {}, faulty);
  } catch (const Exception& e) {
    failure = e.Message();
  }
  std::vector<std::string> expectedStrays;
  if (GetParam().how == Meddle::RenameAnotherOnto && renamed) {
    // Refused (Windows): the other file stays where it was, and the run goes on.
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(ReadAll(backup_), original);
    EXPECT_NE(ReadAll(path_), original);
    EXPECT_EQ(ReadAll(incoming), other);
    expectedStrays = {"incoming.bmp"};
  } else {
    EXPECT_EQ(failure, FormatPath(msg::kSourceChanged, path_));
    EXPECT_EQ(ReadAll(path_), GetParam().how == Meddle::Delete ? std::nullopt : std::optional<Bytes>(other));
    EXPECT_EQ(ReadAll(backup_), old);
    if (GetParam().how == Meddle::RenameAwayAndPutAnother) {
      EXPECT_EQ(ReadAll(aside), original);
      expectedStrays = {"aside.bmp"};
    }
  }
  EXPECT_EQ(Strays(), expectedStrays);
}
INSTANTIATE_TEST_SUITE_P(, changed_while_read,
                         ::testing::Values(Meddling{"deleted", Meddle::Delete},
                                           Meddling{"renamed_away_and_another_put_there", Meddle::RenameAwayAndPutAnother},
                                           Meddling{"another_renamed_onto_it", Meddle::RenameAnotherOnto}),
                         [](const auto& info) { return std::string(info.param.name); });

// The job reads the original's rows as it writes the marked file, a chunk at a time, on
// every system: a picture of several chunks is never read whole, so that memory stays at
// a few chunks whatever its size.
TEST_F(mark, reads_the_rows_while_writing_never_the_whole_picture) {
  // 24-bit, 1024 x 1400: about 4.1 MiB of pixels, four chunks and more.
  const Bytes original = BmpBuilder{.width = 1024, .height = 1400, .bpp = 24,
                                    .pixel = [](int x, int y) { return static_cast<std::uint32_t>(x * 7 + y * 13); }}
                             .bytes();
  WriteAll(path_, original);
  struct Recording : FileSystem {
    std::vector<int> sources;  // descriptors the originals were opened under
    std::size_t largestRead = 0, readsAfterFirstWrite = 0;
    bool written = false;
    bool IsSource(int fd) const { return std::find(sources.begin(), sources.end(), fd) != sources.end(); }
    void Noted(int fd, long n) {
      if (n <= 0 || !IsSource(fd)) return;
      largestRead = std::max(largestRead, static_cast<std::size_t>(n));
      if (written) ++readsAfterFirstWrite;
    }
    int OpenRead(const std::string& p) override {
      const int fd = FileSystem::OpenRead(p);
      if (fd >= 0) sources.push_back(fd);
      return fd;
    }
    int Close(int fd) override {
      std::erase(sources, fd);
      return FileSystem::Close(fd);
    }
    long Read(int fd, void* d, std::size_t n) override {
      const long got = FileSystem::Read(fd, d, n);
      Noted(fd, got);
      return got;
    }
    long PRead(int fd, void* d, std::size_t n, std::uint64_t at) override {
      const long got = FileSystem::PRead(fd, d, n, at);
      Noted(fd, got);
      return got;
    }
    long Write(int fd, const void* s, std::size_t n) override {
      written = true;
      return FileSystem::Write(fd, s, n);
    }
    long PWrite(int fd, const void* s, std::size_t n, std::uint64_t at) override {
      written = true;
      return FileSystem::PWrite(fd, s, n, at);
    }
  } recording;
  ProcessFile(path_, {}, {}, recording);
  EXPECT_EQ(ReadAll(backup_), original);
  EXPECT_GT(recording.readsAfterFirstWrite, 0u) << "every row was read before the marked file was begun";
  EXPECT_LE(recording.largestRead, original.size() / 4);
  EXPECT_TRUE(Strays().empty());
}

#ifndef _WIN32
// FIFOs, sockets, devices and symbolic links as POSIX has them.

// Anything but a regular file is refused at once, without blocking and without touching
// anything: a FIFO would otherwise hang the run, a device be moved aside and replaced.
struct NotAFile {
  const char* name;
  std::function<void(const std::string& path)> make;
};
class not_a_file : public JobTest, public ::testing::WithParamInterface<NotAFile> {};

TEST_P(not_a_file, is_refused_at_once_and_left_as_it_was) {
  GetParam().make(path_);
  struct stat before {};
  ASSERT_EQ(::lstat(path_.c_str(), &before), 0);
  WriteAll(backup_, {'o', 'l', 'd'});
  EXPECT_TRUE(test::Raises<EFOpenError>(
      [&] { ProcessFile(path_, [](std::int32_t) { FAIL() << "nothing was loaded"; }, {}); },
      FormatPath(msg::kFOpenError, path_)));
  struct stat after {};
  ASSERT_EQ(::lstat(path_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(ReadAll(backup_), (Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(Strays().empty());
}

INSTANTIATE_TEST_SUITE_P(
    , not_a_file,
    ::testing::Values(
        NotAFile{"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        NotAFile{"folder", [](const std::string& p) { fs::create_directory(p); }},
        NotAFile{"link_to_a_device", [](const std::string& p) { fs::create_symlink("/dev/null", p); }},
        NotAFile{"dangling_link", [](const std::string& p) { fs::create_symlink("nowhere.bmp", p); }},
        NotAFile{"socket",
                 [](const std::string& p) {
                   const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
                   sockaddr_un addr{};
                   addr.sun_family = AF_UNIX;
                   ASSERT_LT(p.size(), sizeof(addr.sun_path));
                   std::strcpy(addr.sun_path, p.c_str());
                   ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
                   ::close(s);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// A link is followed: the file behind it is marked and backed up beside itself, and the
// link stays a link to it.
struct Link {
  const char* name;
  const char* target;  // as the link holds it, relative to the link's folder
};
class symbolic_link : public JobTest, public ::testing::WithParamInterface<Link> {};

TEST_P(symbolic_link, marks_the_file_behind_it_and_backs_it_up_beside_it) {
  fs::create_directories(dir_ / "art");
  const fs::path target = fs::weakly_canonical(dir_ / GetParam().target);
  const fs::path targetBackup = fs::path(target).replace_extension(".bak");
  const Bytes original = Picture();
  WriteAll(target, original);
  WriteAll(targetBackup, {'o', 'l', 'd'});
  fs::create_symlink(GetParam().target, path_);

  ProcessFile(path_, {}, {});

  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(fs::read_symlink(path_), GetParam().target);
  EXPECT_EQ(ReadAll(targetBackup), original);
  const auto marked = ReadAll(target);
  ASSERT_TRUE(marked.has_value());
  EXPECT_NE(*marked, original);
  EXPECT_EQ(Decode(*marked).Width(), 9);
  EXPECT_FALSE(fs::exists(fs::symlink_status(backup_))) << "no backup beside the link";
}

INSTANTIATE_TEST_SUITE_P(, symbolic_link,
                         ::testing::Values(Link{"same_folder", "tile.bmp"}, Link{"other_folder", "art/tile.bmp"},
                                           Link{"other_folder_no_extension", "art/tile"}),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

// Only the file's own name is refused as its backup name; a second hard link under the
// backup name (what a run stopped just before its final rename leaves) is an older backup.
TEST_F(backup, a_backup_name_that_is_a_second_link_to_the_file_is_an_older_backup) {
  const Bytes original = Picture();
  WriteAll(path_, original);
  fs::create_hard_link(path_, backup_);
  ProcessFile(path_, {}, {});
  EXPECT_EQ(ReadAll(backup_), original);
  EXPECT_NE(ReadAll(path_), original);
  EXPECT_EQ(fs::hard_link_count(path_), 1u);
  EXPECT_TRUE(Strays().empty());
}

// A finished marked image left named by a kill in the instant before its rename is
// cleared away by the next run on the file; other files that only look alike stay.
// What a killed run can leave beside the picture, and what the next run makes of it: its
// partial files go; the original's second name goes where the path still holds the
// original, and becomes the backup where the marked image had taken the path, after which
// the run marks the path again as any second run does. Names of other files and names
// that only look like ours stay.
struct Leftover {
  const char* name;
  bool pathMarked;           // the killed run's marked image had taken the path
  std::string leftName;      // in the folder, "photo.bmp" standing for the picture's name
  bool leftIsLinkToPath;     // else a copy of the original
};
class leftovers : public JobTest, public ::testing::WithParamInterface<Leftover> {};

TEST_P(leftovers, are_finished_by_the_next_run_on_the_file) {
  const Leftover& row = GetParam();
  const Bytes original = Picture();
  WriteAll(path_, original);
  WriteAll(backup_, {'o', 'l', 'd'});
  Bytes once = original;
  if (row.pathMarked) {
    ProcessFile(path_, {}, {});
    once = *ReadAll(path_);
    WriteAll(backup_, {'o', 'l', 'd'});  // as if its last step had not happened
  }
  const fs::path left = dir_ / row.leftName;
  if (row.leftIsLinkToPath) {
    fs::create_hard_link(path_, left);
  } else {
    WriteAll(left, original);
  }
  const std::vector<std::string> notOurs{"photo.bmp.tramelka-partial-k1ll3d00", "other.bmp" + std::string(kPartialMarker),
                                         "other.bmp" + std::string(kOriginalMarker)};
  for (const std::string& n : notOurs) WriteAll(dir_ / n, {'k'});

  ProcessFile(path_, {}, {});

  std::vector<std::string> strays = Strays();
  std::sort(strays.begin(), strays.end());
  std::vector<std::string> expected = notOurs;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(strays, expected);
  const Bytes marked = *ReadAll(path_);
  EXPECT_EQ(ReadAll(backup_), row.pathMarked ? once : original);
  EXPECT_EQ(Decode(marked).Width(), 9);
  if (row.pathMarked) {
    // The killed run's backup step was finished: the original was the backup before
    // this run replaced it with the once-marked image.
    EXPECT_NE(marked, once);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , leftovers,
    ::testing::Values(Leftover{"partial_file", false, "photo.bmp" + std::string(kPartialMarker), false},
                      Leftover{"copy_being_written", false, "photo.bmp" + std::string(kCopyMarker), false},
                      Leftover{"second_link_of_the_original", false, "photo.bmp" + std::string(kOriginalMarker), true},
                      Leftover{"copy_of_the_original", false, "photo.bmp" + std::string(kOriginalMarker), false},
                      Leftover{"original_after_the_marked_image_took_the_path", true,
                               "photo.bmp" + std::string(kOriginalMarker), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The command line's check before a re-run finishes a killed run first: the file it left
// marked, with the original under our second name, is found marked already, and the
// original is the backup.
TEST_F(leftovers, are_finished_before_the_check_for_a_marked_file) {
  const Bytes original = Picture();
  WriteAll(path_, original);
  ProcessFile(path_, {}, {});
  fs::rename(backup_, dir_ / ("photo.bmp" + std::string(kOriginalMarker)));
  WriteAll(backup_, {'o', 'l', 'd'});
  EXPECT_TRUE(AlreadyMarked(path_));
  EXPECT_EQ(ReadAll(backup_), original);
  EXPECT_TRUE(Strays().empty());
}

#ifndef _WIN32  // a restore on Windows is refused (no exchange of names)
// With the original under our second name and the marked image at the path, the
// restore finds the original there too: the killed run's change is finished first.
TEST_F(leftovers, are_finished_before_a_restore) {
  const Bytes original = Picture();
  WriteAll(path_, original);
  ProcessFile(path_, {}, {});
  const Bytes marked = *ReadAll(path_);
  fs::rename(backup_, dir_ / ("photo.bmp" + std::string(kOriginalMarker)));
  WriteAll(backup_, {'o', 'l', 'd'});
  RestoreFile(path_);
  EXPECT_EQ(ReadAll(path_), original);
  EXPECT_EQ(ReadAll(backup_), marked);
  EXPECT_TRUE(Strays().empty());
}
#endif

// Where the file system has no unnamed files, the partial file has a name from the start;
// it must still never outlive a failure.
TEST_F(partial_file, without_unnamed_files_a_named_partial_file_is_used_and_removed_on_failure) {
  const Bytes original = Picture();
  WriteAll(path_, original);
  FaultyFileSystem noUnnamed;
  noUnnamed.failOn = FsCall::CreateUnnamed;
  noUnnamed.error = EOPNOTSUPP;
  noUnnamed.failTimes = -1;
  noUnnamed.hookOn = FsCall::Fsync;
  std::vector<std::string> duringWrite;
  noUnnamed.hook = [&] { duringWrite = Strays(); };
  ProcessFile(path_, {}, {}, noUnnamed);
  ASSERT_EQ(duringWrite.size(), 1u);
  EXPECT_EQ(duringWrite[0].rfind(std::string("photo.bmp") + kPartialMarker, 0), 0u) << duringWrite[0];
  EXPECT_EQ(ReadAll(backup_), original);
  EXPECT_TRUE(Strays().empty());

  const Bytes marked = *ReadAll(path_);
  noUnnamed.failOn = FsCall::Fsync;  // now the flush fails
  noUnnamed.failTimes = 1;
  struct NoUnnamedAndFsyncFails : FaultyFileSystem {
    int CreateUnnamed(const std::string&, std::uint32_t) override {
      errno = EOPNOTSUPP;
      return -1;
    }
  } both;
  both.failOn = FsCall::Fsync;
  EXPECT_THROW(ProcessFile(path_, {}, {}, both), EWriteError);
  EXPECT_EQ(ReadAll(path_), marked);
  EXPECT_EQ(ReadAll(backup_), original);
  EXPECT_TRUE(Strays().empty());
}

// Two runs on one file, the second let in at the worst moments of the first: each ends
// either done or refused with the "changed" message, and the files are as one run after
// the other would leave them.
TEST_F(concurrent_runs, never_lose_the_picture) {
  const Bytes original = Picture();
  WriteAll(path_, original);
  Bytes once;
  {
    WriteAll(dir_ / "copy.bmp", original);
    ProcessFile((dir_ / "copy.bmp").string(), {}, {});
    once = *ReadAll(dir_ / "copy.bmp");
    fs::remove(dir_ / "copy.bmp");
    fs::remove(dir_ / "copy.bak");
  }

  // B loaded the original too, and reaches its replace while A is in the middle of its own
  // (A holds the folder's lock, just before giving the original its second name).
  std::mutex m;
  std::condition_variable cv;
  bool bWaiting = false;
  FaultyFileSystem a, b;
  std::thread other;
  std::optional<std::string> bFailure;
  a.hookOn = FsCall::Link;
  WriteAll(backup_, {'o', 'l', 'd'});
  a.hook = [&] {
    other = std::thread([&] {
      b.hookOn = FsCall::LockDirectory;
      b.hook = [&] {
        std::lock_guard<std::mutex> lock(m);
        bWaiting = true;
        cv.notify_all();
      };
      try {
        ProcessFile(path_, {}, {}, b);
      } catch (const Exception& e) {
        bFailure = e.Message();
      }
    });
    std::unique_lock<std::mutex> lock(m);
    // A run that takes no lock never asks for one: then B is not waited for.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return bWaiting; })) << "B never asked for the lock";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let B block on the lock
  };
  ProcessFile(path_, {}, {}, a);
  other.join();
  EXPECT_EQ(bFailure, FormatPath(msg::kSourceChanged, path_));
  EXPECT_EQ(ReadAll(path_), once);
  EXPECT_EQ(ReadAll(backup_), original);
  EXPECT_TRUE(Strays().empty());

  // B reaches the lock first after A finished entirely: B sees the path changed.
  WriteAll(path_, original);
  fs::remove(backup_);
  FaultyFileSystem late;
  late.hookOn = FsCall::LockDirectory;
  late.hook = [&] { ProcessFile(path_, {}, {}); };
  EXPECT_TRUE(test::Raises<ESourceChanged>([&] { ProcessFile(path_, {}, {}, late); },
                                           FormatPath(msg::kSourceChanged, path_)));
  EXPECT_EQ(ReadAll(path_), once);
  EXPECT_EQ(ReadAll(backup_), original);
  EXPECT_TRUE(Strays().empty());
}

#ifndef _WIN32
// Extended attributes and access control lists as Linux has them.

// The marked image takes the original's extended attributes, its access control list
// among them; one that guards access must come along or nothing is replaced.
std::string AclGivingUserRead(std::uint32_t uid) {
  // The kernel's xattr form of an ACL: a version word, then (tag, permissions, id) entries.
  std::string acl;
  const auto put32 = [&](std::uint32_t v) { acl.append(reinterpret_cast<const char*>(&v), 4); };
  const auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    acl.append(reinterpret_cast<const char*>(&tag), 2);
    acl.append(reinterpret_cast<const char*>(&perm), 2);
    put32(id);
  };
  put32(2);
  entry(0x01, 6, 0xFFFFFFFF);  // owner rw
  entry(0x02, 4, uid);         // the named user r
  entry(0x04, 4, 0xFFFFFFFF);  // group r
  entry(0x10, 4, 0xFFFFFFFF);  // mask r
  entry(0x20, 0, 0xFFFFFFFF);  // others nothing
  return acl;
}

std::optional<std::string> Attribute(const std::string& path, const char* name) {
  char buffer[256];
  const ssize_t n = ::getxattr(path.c_str(), name, buffer, sizeof(buffer));
  if (n < 0) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(n));
}

TEST_F(metadata, extended_attributes_and_the_access_list_come_along) {
  const Bytes original = Picture();
  WriteAll(path_, original);
  const std::string acl = AclGivingUserRead(65534);
  if (::setxattr(path_.c_str(), "user.comment", "tile sheet", 10, 0) != 0 ||
      ::setxattr(path_.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "the scratch folder's file system takes no user attributes or ACLs: " << std::strerror(errno);

  ProcessFile(path_, {}, {});
  EXPECT_NE(ReadAll(path_), original);
  EXPECT_EQ(Attribute(path_, "user.comment"), "tile sheet");
  EXPECT_EQ(Attribute(path_, "system.posix_acl_access"), acl);

  // An access list that cannot be set stops the job before it replaces anything; a note
  // that cannot be set is left behind.
  const Bytes marked = *ReadAll(path_);
  FaultyFileSystem noAcl;
  noAcl.failOn = FsCall::SetAttribute;
  noAcl.attributePrefix = "system.";
  noAcl.error = EOPNOTSUPP;
  EXPECT_TRUE(test::Raises<EAttributesNotKept>([&] { ProcessFile(path_, {}, {}, noAcl); },
                                               FormatPath(msg::kAttributesNotKept, path_)));
  EXPECT_EQ(ReadAll(path_), marked);
  EXPECT_EQ(ReadAll(backup_), original);
  EXPECT_TRUE(Strays().empty());

  FaultyFileSystem noNote;
  noNote.failOn = FsCall::SetAttribute;
  noNote.attributePrefix = "user.";
  noNote.error = EOPNOTSUPP;
  ProcessFile(path_, {}, {}, noNote);
  EXPECT_EQ(ReadAll(backup_), marked);
  EXPECT_EQ(Attribute(path_, "user.comment"), std::nullopt);
  EXPECT_EQ(Attribute(path_, "system.posix_acl_access"), acl);
}

#endif

// A marked image whose file would pass a BMP's 32-bit sizes cannot be written as one: it is
// refused before anything is written. 8 bits a pixel, 37900 x 37900 (1.4 GB, a header and
// one row's start on disk) needs 4.3 GB as 24-bit, which its full table of reds forces: the
// top row shows every entry, so none is free for the grid's greys.
TEST_F(mark, a_marked_image_too_large_for_the_format_is_refused_before_anything_is_written) {
  std::vector<test::BmpRgb> reds;
  Bytes everyEntry;
  for (int i = 0; i < 256; ++i) {
    reds.push_back({static_cast<std::uint8_t>(i), 0, 0});
    everyEntry.push_back(static_cast<std::uint8_t>(i));
  }
  const Bytes huge = BmpBuilder{.width = 37900, .height = 37900, .bpp = 8, .topDown = true,
                                .palette = reds, .pixels = everyEntry, .sizeImage = 0}
                         .bytes();
  WriteAll(path_, huge);
  WriteAll(backup_, {'o', 'l', 'd'});
  EXPECT_TRUE(test::Raises<EFileTooLarge>(
      [&] { ProcessFile(path_, [](std::int32_t) { FAIL() << "refused before the run shows progress"; }, {}); },
      FormatPath(msg::kTooLargeToSave, path_)));
  EXPECT_EQ(ReadAll(path_), huge);
  EXPECT_EQ(ReadAll(backup_), (Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(Strays().empty());
}

// Headers that declare the extreme sizes a file may give: the widest image with the fewest
// rows past 4 GiB and the tallest one, at every depth, in both row orders, stored plain
// and RLE (which the job reads whole). Each is refused as too large by its headers alone,
// at once, with nothing written: a 128-byte 8-bit file 2^31 - 1 wide once crashed the
// job, and one 2^31 - 1 high took 17 s to be refused.
struct HugeHeader {
  std::string name;
  Bytes file;
  friend void PrintTo(const HugeHeader& row, std::ostream* os) { *os << row.name; }
};

std::vector<HugeHeader> HugeHeaders() {
  constexpr std::int32_t kExtreme = 0x7FFFFFFF;
  struct Kind {
    const char* name;
    int bpp;
    std::uint32_t compression;
    std::int32_t rowsPast4GiB;  // at the widest
  };
  const Kind kinds[] = {
      {"1_bit", 1, 0, 16},  {"4_bit", 4, 0, 4},   {"8_bit", 8, 0, 2},     {"16_bit", 16, 0, 1},
      {"24_bit", 24, 0, 1}, {"32_bit", 32, 0, 1}, {"rle4", 4, 2, 4},      {"rle8", 8, 1, 2},
  };
  std::vector<HugeHeader> rows;
  for (const Kind& k : kinds)
    for (const bool topDown : {false, true}) {
      // RLE data: one end of image.
      const Bytes pixels = k.compression != 0 ? Bytes{0, 1} : Bytes{0};
      const std::string suffix = std::string("_") + k.name + (topDown ? "_top_down" : "_bottom_up");
      rows.push_back({"widest" + suffix, BmpBuilder{.width = kExtreme, .height = k.rowsPast4GiB, .bpp = k.bpp,
                                                    .compression = k.compression, .topDown = topDown,
                                                    .pixels = pixels, .sizeImage = 0}
                                             .bytes()});
      rows.push_back({"tallest" + suffix, BmpBuilder{.width = 1, .height = kExtreme, .bpp = k.bpp,
                                                     .compression = k.compression, .topDown = topDown,
                                                     .pixels = pixels, .sizeImage = 0}
                                              .bytes()});
    }
  return rows;
}

class huge_header : public JobTest, public ::testing::WithParamInterface<HugeHeader> {};

TEST_P(huge_header, is_refused_as_too_large_with_nothing_written) {
  const Bytes& file = GetParam().file;
  WriteAll(path_, file);
  WriteAll(backup_, {'o', 'l', 'd'});
  EXPECT_TRUE(test::Raises<EFileTooLarge>(
      [&] {
        ProcessFile(path_, [](std::int32_t) { FAIL() << "refused before the run shows progress"; },
                    [](std::int32_t) { FAIL() << "no row may be marked"; });
      },
      FormatPath(msg::kTooLargeToSave, path_)));
  EXPECT_EQ(ReadAll(path_), file);
  EXPECT_EQ(ReadAll(backup_), (Bytes{'o', 'l', 'd'}));
  EXPECT_TRUE(Strays().empty());
}

INSTANTIATE_TEST_SUITE_P(, huge_header, ::testing::ValuesIn(HugeHeaders()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tramelka
