// The job stopped dead at every one of its file-system calls in turn, as a kill or a power
// cut would stop it, and then run again on what survived; and the job with each of its
// calls failing in turn, which it must either get past or report with the folder as it
// was before the run. The same for the restore, which puts the backup back, with and
// without an exchange of names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "job/AlreadyMarked.h"
#include "job/ProcessFile.h"
#include "job/RestoreFile.h"
#include "reference/DrawGrid.h"
#include "reference/Bitmap.h"
#include "core/ByteStream.h"
#include "core/Exceptions.h"
#include "support/BmpBuilder.h"
#if TRAMELKA_PNG
#include "grid/PngMarking.h"
#include "support/PngBuilder.h"
#endif
#include "support/MemoryFileSystem.h"
#include "support/Raises.h"

namespace tramelka {
namespace {

using test::BmpBuilder;
using test::MemoryFileSystem;
using Bytes = MemoryFileSystem::Bytes;
using Files = MemoryFileSystem::Files;

const std::string kDir = "/pictures";
// Near the file system's limit of 255 bytes a name: the names of the job's own files
// beside it would be too long, and it must use short ones that the next run finds too.
const std::string kLongStem = std::string(240, 'p');

// A name the job may leave after a kill: its own files beside the picture, or the short
// ones in the folder.
bool IsWorkName(const std::string& name, const std::string& file) {
  for (const char* marker : {kPartialMarker, kCopyMarker, kOriginalMarker, kMarkedMarker}) {
    if (name == file + marker) return true;
    if (name.rfind(std::string(marker) + "-", 0) == 0 && name.size() == std::string(marker).size() + 17) return true;
  }
  return false;
}

// The marked image as the grid pass and a plain save make it, apart from the job.
Bytes Marked(const Bytes& file) {
#if TRAMELKA_PNG
  if (file.size() > 8 && file[1] == 'P') {
    MemorySource source(file);
    PngMarking marking(source);
    MemorySink sink;
    marking.Write(sink, {});
    return sink.Bytes();
  }
#endif
  TBitmap bitmap;
  MemorySource source(file);
  bitmap.LoadFromStream(source);
  DrawGrid(bitmap, {});
  MemorySink sink;
  bitmap.SaveToStream(sink);
  return sink.Bytes();
}

Bytes Picture24() {
  return BmpBuilder{.width = 9, .height = 10, .bpp = 24,
                    .pixel = [](int x, int y) { return std::uint32_t(x * 0x1900 + y * 0x140000 + 40); }}
      .bytes();
}

// Every entry of the full table shown, so that none is free for the grid's colours: the
// file is written as 24-bit.
Bytes FullPalette8() {
  std::vector<test::BmpRgb> palette(256);
  for (unsigned i = 0; i < 256; ++i)
    palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i / 2), static_cast<std::uint8_t>(i * 3)};
  return BmpBuilder{.width = 17, .height = 16, .bpp = 8, .palette = palette,
                    .pixel = [](int x, int y) { return std::uint32_t((x + 17 * y) % 256); }}
      .bytes();
}

#if TRAMELKA_PNG
// A palette picture whose grid needs entries of its own, interlaced, with a text chunk.
Bytes PalettePng() {
  return test::PngBuilder{.width = 9, .height = 10, .depth = 2, .colorType = 3,
                          .row = [](std::uint32_t y) { return Bytes{static_cast<std::uint8_t>(0x1B * (y + 1)), 0x39, 0xC0}; },
                          .palette = {0, 0, 0, 200, 10, 10, 10, 200, 10},
                          .afterIdat = {{"tEXt", {'k', 0, 'v'}}}}
      .bytes();
}
#endif

struct CrashCase {
  const char* name;
  Bytes original;
  std::optional<Bytes> olderBackup;
  bool unnamedFiles = true;
  bool hardLinks = true;
  bool noReplaceRename = true;
  std::string stem = "photo";
  bool png = false;
  // The run is a restore of the marked file (tramelka-cli -r) instead of a marking run;
  // `exchange`: the file system swaps two names in one step.
  bool restore = false;
  bool exchange = true;
};
void PrintTo(const CrashCase& row, std::ostream* os) { *os << row.name; }

class crash : public ::testing::TestWithParam<CrashCase> {
 protected:
  void SetUp() override {
    const CrashCase& row = GetParam();
    name_ = row.stem + (row.png ? ".png" : ".bmp");
    backupName_ = row.png ? name_ + ".bak" : row.stem + ".bak";
    original_ = row.original;
    marked_ = Marked(original_);
    twice_ = Marked(marked_);
    if (!original_.empty()) ASSERT_NE(marked_, original_) << "the picture must show its grid";
  }

  MemoryFileSystem Disk(const Files& files) const {
    MemoryFileSystem fs(kDir, files);
    fs.unnamedFiles = GetParam().unnamedFiles;
    fs.hardLinks = GetParam().hardLinks;
    fs.noReplaceRename = GetParam().noReplaceRename;
    fs.exchange = GetParam().exchange;
    return fs;
  }

  // The run under test.
  void Run(MemoryFileSystem& fs) const {
    if (GetParam().restore)
      RestoreFile(fs.PathOf(name_), fs);
    else
      ProcessFile(fs.PathOf(name_), {}, {}, fs);
  }
  // The same command run again, as tramelka-cli runs it: a file done already is left alone.
  void RunAgain(MemoryFileSystem& fs) const {
    if (!GetParam().restore)
      ProcessFileUnlessMarked(fs.PathOf(name_), {}, {}, fs);
    else
      RestoreFile(fs.PathOf(name_), fs, IfRestored::Skip);
  }
  // The folder after a whole run.
  Files Done() const {
    if (GetParam().restore) return {{name_, original_}, {backupName_, marked_}};
    return {{name_, marked_}, {backupName_, original_}};
  }

  std::string Describe(const std::optional<Bytes>& content) const {
    if (!content) return "nothing";
    if (*content == original_) return "the original";
    if (*content == marked_) return "the marked image";
    if (*content == twice_) return "the twice-marked image";
    if (*content == GetParam().olderBackup) return "the older backup";
    return "an unknown file of " + std::to_string(content->size()) + " bytes";
  }
  std::string Describe(const Files& files) const {
    std::string out;
    for (const auto& [name, content] : files) out += "\n    " + name + ": " + Describe(content);
    return out.empty() ? "\n    (empty folder)" : out;
  }

  // What a stop may leave, and the run after it: an empty string when all is well.
  std::string Check(const Files& left) const {
    const auto at = [&](const std::string& name) -> std::optional<Bytes> {
      const auto it = left.find(name);
      return it == left.end() ? std::nullopt : std::optional<Bytes>(it->second);
    };
    const std::optional<Bytes> path = at(name_), backup = at(backupName_);
    if (path != original_ && path != marked_) return "the path holds " + Describe(path);
    if (GetParam().restore) return CheckRestore(left, backup);
    if (backup && backup != GetParam().olderBackup && backup != original_)
      return "the backup name holds " + Describe(backup);
    bool originalKept = path == original_ || backup == original_;
    for (const auto& [name, content] : left) {
      if (name == name_ || name == backupName_) continue;
      if (!IsWorkName(name, name_)) return "a file the user did not have: " + name;
      originalKept = originalKept || content == original_;
    }
    if (!originalKept) return "the original is under no name";

    MemoryFileSystem again = Disk(left);
    try {
      ProcessFile(again.PathOf(name_), {}, {}, again);
    } catch (const Exception& e) {
      return "the next run fails: " + e.Message();
    }
    const bool firstFinished = path != original_;
    const Files expected{{name_, firstFinished ? twice_ : marked_}, {backupName_, firstFinished ? marked_ : original_}};
    const Files after = again.CrashSurvivors();
    if (after != expected) return "the next run leaves" + Describe(after);
    return {};
  }

  // A restore may leave the backup name empty for a moment, but both pictures are under
  // some name at every instant, and the restore run again ends as one restore.
  std::string CheckRestore(const Files& left, const std::optional<Bytes>& backup) const {
    if (backup && backup != original_ && backup != marked_) return "the backup name holds " + Describe(backup);
    bool originalKept = false, markedKept = false;
    for (const auto& [name, content] : left) {
      if (name != name_ && name != backupName_ && !IsWorkName(name, name_)) return "a file the user did not have: " + name;
      originalKept = originalKept || content == original_;
      markedKept = markedKept || content == marked_;
    }
    if (!originalKept) return "the original is under no name";
    if (!markedKept) return "the marked image is under no name";
    MemoryFileSystem again = Disk(left);
    try {
      RunAgain(again);
    } catch (const Exception& e) {
      return "the next run fails: " + e.Message();
    }
    if (again.CrashSurvivors() != Done()) return "the next run leaves" + Describe(again.CrashSurvivors());
    return {};
  }

  // The folder before a run: for a restore, the marked image with its original as the backup.
  Files Start() const {
    if (GetParam().restore) return {{name_, marked_}, {backupName_, original_}};
    Files start{{name_, GetParam().original}};
    if (GetParam().olderBackup) start[backupName_] = *GetParam().olderBackup;
    return start;
  }

  std::string name_, backupName_;
  Bytes original_, marked_, twice_;
};

TEST_P(crash, any_stop_leaves_whole_files_and_the_next_run_ends_as_one_run_would) {
  const CrashCase& row = GetParam();
  const Files start = Start();

  std::size_t stops = 0, crashStates = 0, powerStates = 0;
  for (std::size_t n = 0;; ++n) {
    MemoryFileSystem fs = Disk(start);
    fs.stopAt = n;
    std::string failure;
    try {
      Run(fs);
    } catch (const Exception& e) {
      if (!fs.Stopped()) failure = e.Message();
    }
    const bool finished = !fs.Stopped();
    ASSERT_EQ(failure, "") << "the run fails with nothing stopped";
    const std::string where = finished ? "after the finished run"
                                       : "stopped at call " + std::to_string(n) + " (" + fs.Calls()[n] + ")";
    if (finished) {
      ASSERT_EQ(fs.CrashSurvivors(), Done()) << "the finished run leaves" << Describe(fs.CrashSurvivors());
    } else {
      ++stops;
    }

    const Files crashed = fs.CrashSurvivors();
    ++crashStates;
    if (const std::string problem = Check(crashed); !problem.empty())
      FAIL() << "process crash " << where << ": " << problem << "\n  left:" << Describe(crashed);
    for (const Files& cut : fs.PowerCutSurvivors()) {
      ++powerStates;
      if (const std::string problem = Check(cut); !problem.empty())
        FAIL() << "power cut " << where << ": " << problem << "\n  left:" << Describe(cut);
    }
    if (finished) break;
  }
  std::cout << "[ crash    ] " << row.name << ": " << stops << " stop points and the finished run; "
            << crashStates << " process-crash and " << powerStates
            << " power-cut states, each checked and run again to the end\n";
}

// Each call fails in turn, with the error a real file system gives there. The run either
// gets past it (a lock it cannot take, a flush after the marked image is in place) and
// ends as a whole run does, or reports it, and then the folder is exactly as it was:
// the path, the backup name with any older backup, and no other name.
TEST_P(crash, any_failing_call_is_got_past_or_reported_with_the_folder_as_it_was) {
  const CrashCase& row = GetParam();
  const Files start = Start();
  const Files done = Done();
  std::size_t reported = 0, gotPast = 0;
  for (std::size_t n = 0;; ++n) {
    MemoryFileSystem fs = Disk(start);
    fs.failAt = n;
    bool failed = false;
    try {
      Run(fs);
    } catch (const Exception&) {
      failed = true;
    }
    if (n >= fs.Calls().size()) {
      ASSERT_FALSE(failed) << "the run fails with no call failing";
      break;
    }
    const std::string where = "call " + std::to_string(n) + " (" + fs.Calls()[n] + ") failing with " +
                              std::strerror(MemoryFileSystem::FailureFor(fs.Calls()[n]));
    const Files left = fs.CrashSurvivors();
    if (failed) {
      ++reported;
      ASSERT_EQ(left, start) << where << ": the run reports it and leaves" << Describe(left);
    } else {
      ++gotPast;
      if (std::getenv("TRAMELKA_SHOW_GOT_PAST")) std::cout << "  got past " << where << "\n";
      ASSERT_EQ(left, done) << where << ": the run ends without a word and leaves" << Describe(left);
    }
  }
  std::cout << "[ failure  ] " << row.name << ": " << reported << " failing calls reported with the folder as it was, "
            << gotPast << " got past\n";
}

// From call N on, every call fails, with the error a real file system gives there (a disk
// that went read-only, or away): whatever the job then manages, the original is under some
// name; a run that reports an ordinary failure has changed nothing; one that could not
// undo what it did says so (EUnfinished); and a healthy run afterwards, the one that
// leaves a file done already alone, ends with the marked image once and the original as
// the backup.
TEST_P(crash, a_disk_that_fails_from_any_call_on_never_costs_the_original) {
  const CrashCase& row = GetParam();
  const Files start = Start();
  const Files done = Done();
  std::size_t ordinary = 0, unfinished = 0, gotPast = 0;
  for (std::size_t n = 0;; ++n) {
    MemoryFileSystem fs = Disk(start);
    fs.failFrom = n;
    std::exception_ptr error;
    try {
      Run(fs);
    } catch (const Exception&) {
      error = std::current_exception();
    }
    const Files left = fs.CrashSurvivors();
    if (n >= fs.Calls().size()) {
      ASSERT_FALSE(error) << "the run fails with no call failing";
      break;
    }
    const std::string where = "every call failing from call " + std::to_string(n) + " (" + fs.Calls()[n] + ")";
    if (!error) {
      ++gotPast;
      ASSERT_EQ(left, done) << where << ": the run ends without a word and leaves" << Describe(left);
    } else if (!IsUnfinished(error)) {
      ++ordinary;
      ASSERT_EQ(left, start) << where << ": the run reports " << ErrorMessage(error) << " and leaves" << Describe(left);
    } else {
      ++unfinished;
      bool kept = false;
      for (const auto& [name, content] : left) {
        kept = kept || content == original_;
        ASSERT_TRUE(name == name_ || name == backupName_ || IsWorkName(name, name_)) << where << ": " << name << " is left";
      }
      ASSERT_TRUE(kept) << where << ": the original is under no name; left" << Describe(left);
      if (row.restore)
        ASSERT_TRUE(std::any_of(left.begin(), left.end(), [&](const auto& entry) { return entry.second == marked_; }))
            << where << ": the marked image is under no name; left" << Describe(left);
      ASSERT_TRUE(left.at(name_) == original_ || left.at(name_) == marked_) << where << Describe(left);
    }
    MemoryFileSystem healthy = Disk(left);
    try {
      RunAgain(healthy);
    } catch (const Exception& e) {
      FAIL() << where << ": the healthy run after it fails: " << e.Message();
    }
    // An empty file's marked image cannot be told from it: the healthy run marks it again,
    // which gives the same bytes.
    ASSERT_EQ(healthy.CrashSurvivors(), done) << where << ": the healthy run after it leaves"
                                              << Describe(healthy.CrashSurvivors());
  }
  std::cout << "[ disk gone] " << row.name << ": " << ordinary << " ordinary failures with the folder as it was, "
            << unfinished << " said to be unfinished and finished by the next run, " << gotPast << " got past\n";
}

std::vector<CrashCase> CrashCases() {
  std::vector<CrashCase> cases{CrashCase{"no_older_backup", Picture24(), std::nullopt},
                      CrashCase{"older_backup", Picture24(), Bytes{'o', 'l', 'd'}},
                      CrashCase{"full_palette_written_as_24_bit", FullPalette8(), Bytes{'o', 'l', 'd'}},
                      CrashCase{"empty_file", Bytes{}, Bytes{'o', 'l', 'd'}},
                      // Moving the original to the backup name left the path empty until the
                      // rename of the marked image: a kill in between left no picture there.
                      CrashCase{"links_refused", Picture24(), Bytes{'o', 'l', 'd'}, true, false},
                      CrashCase{"links_refused_and_no_unnamed_files", Picture24(), std::nullopt, false, false},
                      // A kill while the named partial file existed left it for good: the next
                      // run cleared only what a run with unnamed files can leave.
                      CrashCase{"no_unnamed_files", Picture24(), Bytes{'o', 'l', 'd'}, false, true},
                      // FAT and exFAT through FUSE: no unnamed files, no links, no no-replace rename.
                      CrashCase{"fat_through_fuse", Picture24(), Bytes{'o', 'l', 'd'}, false, false, false},
                      CrashCase{"fat_through_fuse_without_older_backup", Picture24(), std::nullopt, false, false, false},
                      // A killed run's files under short names were never found again.
                      CrashCase{"name_near_the_length_limit", Picture24(), Bytes{'o', 'l', 'd'}, false, true, true, kLongStem},
                      CrashCase{"name_near_the_length_limit_links_refused", Picture24(), Bytes{'o', 'l', 'd'}, true, false,
                                true, kLongStem},
                      // The restore: where names can be exchanged, and where they cannot
                      // (FAT, exFAT, Windows), through a second name of the marked image, a
                      // link or a copy, long or short.
                      CrashCase{.name = "restore_by_exchange", .original = Picture24(), .restore = true},
                      CrashCase{.name = "restore_without_exchange", .original = Picture24(), .restore = true,
                                .exchange = false},
                      CrashCase{.name = "restore_without_exchange_links_refused", .original = Picture24(),
                                .hardLinks = false, .restore = true, .exchange = false},
                      CrashCase{.name = "restore_on_fat_through_fuse", .original = Picture24(), .unnamedFiles = false,
                                .hardLinks = false, .noReplaceRename = false, .restore = true, .exchange = false},
                      CrashCase{.name = "restore_without_exchange_name_near_the_length_limit", .original = Picture24(),
                                .stem = kLongStem, .restore = true, .exchange = false},
                      CrashCase{.name = "restore_on_fat_name_near_the_length_limit", .original = FullPalette8(),
                                .unnamedFiles = false, .hardLinks = false, .noReplaceRename = false, .stem = kLongStem,
                                .restore = true, .exchange = false}};
#if TRAMELKA_PNG
  // A PNG, backed up under its whole name + .bak.
  cases.insert(cases.end(), {CrashCase{"png", PalettePng(), Bytes{'o', 'l', 'd'}, true, true, true, "photo", true},
                      CrashCase{"png_links_refused_and_no_unnamed_files", PalettePng(), std::nullopt, false, false, true,
                                "photo", true}});
#endif
  return cases;
}

INSTANTIATE_TEST_SUITE_P(
    , crash, ::testing::ValuesIn(CrashCases()),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tramelka

namespace tramelka {
namespace {

// A restore without an exchange whose last step fails, and whose undo fails half way: the
// original has the backup name again (a link, or a copy where links are refused) but the
// marked image cannot take the path back. The run says what is left, and the next restore
// finishes the first: the marked image replaces the original's second name, not a file of
// another program's.
class restore_undo : public ::testing::TestWithParam<bool> {};
TEST_P(restore_undo, that_fails_half_way_is_finished_by_the_next_run) {
  const Bytes original = Picture24(), marked = Marked(original);
  MemoryFileSystem fs(kDir, {{"photo.bmp", marked}, {"photo.bak", original}});
  fs.exchange = false;
  fs.hardLinks = GetParam();
  const std::string second = fs.PathOf("photo.bmp") + kMarkedMarker;
  fs.fault = [&](const std::string& call) {
    const bool keep = call.rfind("RenameNoReplace " + second + " ", 0) == 0 || call.rfind("Rename " + second + " ", 0) == 0;
    return keep ? EPERM : 0;
  };
  EXPECT_TRUE(test::Raises<EUnfinished>([&] { RestoreFile(fs.PathOf("photo.bmp"), fs); },
                                        FormatPath(msg::kLeftRestored, fs.PathOf("photo.bmp"))));
  const Files left = fs.CrashSurvivors();
  EXPECT_EQ(left, (Files{{"photo.bmp", original}, {"photo.bak", original}, {"photo.bmp.tramelka-marked", marked}}));

  MemoryFileSystem again(kDir, left);
  again.exchange = false;
  again.hardLinks = GetParam();
  RestoreFile(again.PathOf("photo.bmp"), again, IfRestored::Skip);
  EXPECT_EQ(again.CrashSurvivors(), (Files{{"photo.bmp", original}, {"photo.bak", marked}}));
}
INSTANTIATE_TEST_SUITE_P(, restore_undo, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "links" : "links_refused"; });

// Who gets the marked image: its owner and group are the original's, each kept where the
// runner may give it; an owner the runner may not give stops the run with nothing
// changed; a group it may not give takes the group's permission bits with it, so that no
// other group gains what the picture's group had.
struct OwnerCase {
  const char* name;
  std::uint32_t uid, gid;               // the runner
  std::set<std::uint32_t> groups;       // the runner's other groups
  std::uint32_t fileOwner, fileGroup;   // the picture's
  bool refused;
  std::uint32_t permissions;            // of the marked image, where not refused
};
void PrintTo(const OwnerCase& row, std::ostream* os) { *os << row.name; }
class owner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(owner, is_kept_or_the_run_changes_nothing) {
  const OwnerCase& row = GetParam();
  const Bytes original = Picture24();
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "links" : "links refused: the backup is a copy");
    MemoryFileSystem fs(kDir, {{"photo.bmp", original}, {"photo.bak", Bytes{'o', 'l', 'd'}}});
    fs.hardLinks = links;
    fs.Own("photo.bmp", row.fileOwner, row.fileGroup);
    fs.uid = row.uid;
    fs.gid = row.gid;
    fs.groups = row.groups;
    const Files before = fs.CrashSurvivors();
    if (row.refused) {
      EXPECT_TRUE(test::Raises<EAttributesNotKept>([&] { ProcessFile(fs.PathOf("photo.bmp"), {}, {}, fs); },
                                                   FormatPath(msg::kAttributesNotKept, fs.PathOf("photo.bmp"))));
      EXPECT_EQ(fs.CrashSurvivors(), before);
      continue;
    }
    ProcessFile(fs.PathOf("photo.bmp"), {}, {}, fs);
    EXPECT_EQ(fs.OwnerOf("photo.bmp"), std::make_pair(row.fileOwner, row.fileGroup == row.gid || row.uid == 0 ||
                                                                          row.groups.count(row.fileGroup)
                                                                      ? row.fileGroup
                                                                      : row.gid));
    EXPECT_EQ(fs.PermissionsOf("photo.bmp"), row.permissions);
    // The backup is the original itself, or a copy made as the marked image is.
    EXPECT_EQ(fs.OwnerOf("photo.bak"), links ? std::make_pair(row.fileOwner, row.fileGroup) : fs.OwnerOf("photo.bmp"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    , owner,
    ::testing::Values(
        OwnerCase{"root_marks_another_users_picture", 0, 0, {}, 1000, 1001, false, 0644},
        OwnerCase{"the_owner_marks_their_own", 1000, 1000, {}, 1000, 1000, false, 0644},
        // alice's picture in a group-shared folder, marked by alice as a member of "shared".
        OwnerCase{"the_owner_in_the_pictures_group_keeps_it", 1000, 1000, {1500}, 1000, 1500, false, 0644},
        // bob, a member of the picture's group, may not give alice's picture away.
        OwnerCase{"another_user_is_refused", 1001, 1001, {1500}, 1000, 1500, true, 0},
        // The owner no longer in the picture's group: the group's bits go with the group.
        OwnerCase{"a_group_the_owner_cannot_give_takes_its_bits", 1000, 1000, {}, 1000, 1500, false, 0604}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tramelka
