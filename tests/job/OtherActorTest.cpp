// Another actor between any two steps of a run: another run of ours over the same files
// (which waits for the folder's lock where this one holds it, as a real one does), another
// program renaming a picture onto a path, another program narrowing a picture's access.
// For one file, as tramelka-cli marks a file alone, and for three files finished as one
// group by the pipelined batch, the actor comes before each call of the run in turn; and
// for the restore without an exchange of names.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "files/SafeReplace.h"
#include "job/AlreadyMarked.h"
#include "job/PipelinedBatch.h"
#include "job/ProcessFile.h"
#include "job/RestoreFile.h"
#include "support/JobPictures.h"
#include "support/MemoryFileSystem.h"
#include "support/SerializedFileSystem.h"

namespace tramelka {
namespace {

using test::Picture;
using test::MemoryFileSystem;
using Bytes = MemoryFileSystem::Bytes;
using Files = MemoryFileSystem::Files;

const std::string kDir = "/pictures";
const std::string kAcl = "system.posix_acl_access";


// What a run told of each file: "marked", "skipped" or the failure's message.
using Told = std::map<std::string, std::string>;

// One file as tramelka-cli marks a file alone: the job, leaving a file done already alone.
void MarkOne(FileSystem& fs, const std::string& name, Told& told) {
  try {
    told[name] = ProcessFileUnlessMarked(kDir + "/" + name, {}, {}, fs) ? "marked" : "skipped";
  } catch (const Exception& e) {
    told[name] = e.Message();
  }
}

// The pipelined batch over the list, going on after a failure (--keep-going).
class Batch final : public BatchList {
 public:
  Batch(std::vector<std::string> names, Told& told) : names_(std::move(names)), told_(told) {}
  std::size_t Count() override { return names_.size(); }
  std::string Path(std::size_t i) override { return kDir + "/" + names_[i]; }
  void Skipped(std::size_t i) override { told_[names_[i]] = "skipped"; }
  bool End(std::size_t i, std::exception_ptr error) override {
    told_[names_[i]] = error ? ErrorMessage(error) : "marked";
    return true;
  }

 private:
  std::vector<std::string> names_;
  Told& told_;
};

enum class Mode { OneFile, Group };

class other_actor : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      const std::string stem(1, static_cast<char>('a' + i));
      original_[stem + ".bmp"] = Picture(i + 1);
      marked_[stem + ".bmp"] = test::MarkedByJob(Picture(i + 1));
    }
    list_ = GetParam() == Mode::OneFile ? std::vector<std::string>{"b.bmp"}
                                        : std::vector<std::string>{"a.bmp", "b.bmp", "c.bmp"};
  }

  // Runs the batch (or the one file) with the actor before call `n`; false once the run
  // has fewer calls, so that the actor never came.
  bool RunWithActorAt(MemoryFileSystem& disk, std::size_t n, Told& told) {
    disk.actAt = n;
    if (GetParam() == Mode::OneFile) {
      MarkOne(disk, list_.front(), told);
    } else {
      test::SerializedFileSystem shared(disk);
      shared.gatherFsyncs = list_.size();  // the three files are put in place as one group
      Batch batch(list_, told);
      RunPipelined(batch, shared);
    }
    return disk.Acted();
  }
  // Partial files as this system makes them: without names on Linux, named and held open
  // from other runs on Windows.
  MemoryFileSystem Start() const {
    MemoryFileSystem disk(kDir, original_);
    disk.unnamedFiles = kFilesWithoutNames;
    return disk;
  }
  // Whether the actor came in the last instants before b's marked image was renamed onto
  // its path: after the job's last look at the path, which it takes under the folder's
  // lock. A program that takes no lock of ours can still replace the picture or change its
  // access there, and rename(2) cannot tell; the run then puts the marked image over what
  // that program put there.
  static bool InLastInstants(const MemoryFileSystem& disk, std::size_t n) {
    const std::vector<std::string>& calls = disk.Calls();
    const std::string rename = "Rename " + disk.PathOf("b.bmp.tramelka-partial") + " " + disk.PathOf("b.bmp");
    const auto r = std::find(calls.begin(), calls.end(), rename);
    if (r == calls.end()) return false;
    const auto look = std::find(std::make_reverse_iterator(r), calls.rend(), "Lstat " + disk.PathOf("b.bmp"));
    const auto from = static_cast<std::size_t>(calls.rend() - look);  // just after the look
    return n >= from && n <= static_cast<std::size_t>(r - calls.begin());
  }
  static std::string Where(const MemoryFileSystem& disk, std::size_t n) {
    return "the actor before call " + std::to_string(n) + " (" +
           (n < disk.Calls().size() ? disk.Calls()[n] : std::string("the lock let go")) + ")";
  }

  Files original_, marked_;
  std::vector<std::string> list_;
};

// Another run of ours over the same files, whole, at any step (tramelka-cli started twice
// at once): each file ends marked once with its original as the backup, one of the two
// runs tells it marked, and the other passes it over or finds it changed, changing nothing.
TEST_P(other_actor, another_run_never_gets_a_file_marked_twice) {
  std::size_t steps = 0;
  for (std::size_t n = 0;; ++n) {
    MemoryFileSystem disk = Start();
    Told first, second;
    disk.actorLocks = true;
    disk.actor = [&] {
      for (const std::string& name : list_) MarkOne(disk, name, second);
    };
    if (!RunWithActorAt(disk, n, first)) break;
    ++steps;
    const std::string where = Where(disk, n);
    Files expected = original_;
    for (const std::string& name : list_) {
      expected[name] = marked_.at(name);
      expected[name.substr(0, 1) + ".bak"] = original_.at(name);
      const int marks = (first[name] == "marked") + (second[name] == "marked");
      EXPECT_EQ(marks, 1) << where << ": " << name << " told marked by " << marks << " runs";
      for (const std::string& other : {first[name], second[name]})
        EXPECT_TRUE(other == "marked" || other == "skipped" ||
                    other == std::string(FormatPath(msg::kSourceChanged, kDir + "/" + name)))
            << where << ": " << name << ": " << other;
    }
    ASSERT_EQ(disk.CrashSurvivors(), expected) << where;
  }
  EXPECT_GT(steps, 10u);
  std::cout << "[ actor    ] another run at each of " << steps << " steps\n";
}

// Another run of ours caught in the middle of its replace of b.bmp, holding the folder's
// lock: its marked image has just taken the path and b's original is under its second
// name, still to become the backup. A job that reads b.bmp now reads a marked image whose
// backup name holds something else; once the other run is done, the backup is b's
// original and the file must not be marked again.
TEST_P(other_actor, another_run_in_the_middle_of_its_replace_never_gets_a_file_marked_twice) {
  std::size_t steps = 0;
  for (std::size_t n = 0;; ++n) {
    MemoryFileSystem disk = Start();
    disk.SetAttributeOf("b.bmp", kAcl, "user:nobody:rw-");
    Told first, second;
    const std::string path = disk.PathOf("b.bmp"), kept = path + kOriginalMarker;
    disk.actorLocks = true;
    disk.actor = [&] {
      // Its look, its marked image and the steps of its replace up to the rename (a
      // stand-in for them: they are made by hand here to stop between two of them).
      if (IsMarkedImageOf(path, disk.PathOf("b.bak"), disk)) {
        second["b.bmp"] = "skipped";
        return;
      }
      disk.Link(path, kept);
      disk.Put("b.bmp.tramelka-partial", test::MarkedByJob(disk.CrashSurvivors().at("b.bmp")));
      disk.Rename(disk.PathOf("b.bmp.tramelka-partial"), path);
      second["b.bmp"] = "marked";
      disk.lockHolder = [&] { disk.Rename(kept, disk.PathOf("b.bak")); };
    };
    if (!RunWithActorAt(disk, n, first)) break;
    if (disk.lockHolder) disk.lockHolder();  // the other run goes on after this one
    ++steps;
    const std::string where = Where(disk, n);
    const int marks = (first["b.bmp"] == "marked") + (second["b.bmp"] == "marked");
    EXPECT_EQ(marks, 1) << where << ": b.bmp told marked by " << marks << " runs";
    const Files left = disk.CrashSurvivors();
    EXPECT_EQ(left.at("b.bmp"), marked_.at("b.bmp")) << where << ": b.bmp: " << first["b.bmp"];
    EXPECT_EQ(left.at("b.bak"), original_.at("b.bmp")) << where;
    EXPECT_EQ(left.count("b.bmp" + std::string(kOriginalMarker)), 0u) << where;
  }
  EXPECT_GT(steps, 10u);
  std::cout << "[ actor    ] another run stopped inside its replace at each of " << steps << " steps\n";
}

// Another program renames its picture onto b.bmp at any step (it takes no lock of ours):
// no picture is ever marked twice, and the one it put there is never lost: it is at the
// path, or its marked image is and it is the backup.
TEST_P(other_actor, a_picture_renamed_onto_the_path_is_never_lost_or_marked_twice) {
  const Bytes theirs = Picture(99);
  const Bytes theirsMarked = test::MarkedByJob(theirs);
  std::size_t steps = 0, lastInstants = 0;
  for (std::size_t n = 0;; ++n) {
    MemoryFileSystem disk = Start();
    Told told;
    disk.actor = [&] {
      disk.Put("incoming.tmp", theirs);
      disk.Rename(disk.PathOf("incoming.tmp"), disk.PathOf("b.bmp"));
    };
    if (!RunWithActorAt(disk, n, told)) break;
    ++steps;
    const std::string where = Where(disk, n);
    const Files left = disk.CrashSurvivors();
    for (const auto& [name, content] : left) {
      EXPECT_NE(content, test::MarkedByJob(theirsMarked)) << where << ": " << name << " holds their picture marked twice";
      for (const auto& [file, marked] : marked_)
        EXPECT_NE(content, test::MarkedByJob(marked)) << where << ": " << name << " holds " << file << " marked twice";
    }
    if (InLastInstants(disk, n)) {
      ++lastInstants;
      continue;
    }
    const bool atPath = left.at("b.bmp") == theirs;
    const bool markedWithBackup = left.at("b.bmp") == theirsMarked && left.count("b.bak") && left.at("b.bak") == theirs;
    EXPECT_TRUE(atPath || markedWithBackup) << where << ": their picture is lost; b.bmp: " << told["b.bmp"];
  }
  EXPECT_GT(steps, 10u);
  EXPECT_LE(lastInstants, 3u) << "the last instants before the rename grew";
  std::cout << "[ actor    ] a rename onto the path at each of " << steps << " steps; " << lastInstants
            << " in the last instants before the job's own rename\n";
}

// Another program narrows b.bmp's access (chmod 600, an entry taken off its access list)
// at any step: the marked image that ends at the path has the narrowed access, whether
// the change came before the file was read, while it waited for its turn, or after.
TEST_P(other_actor, access_narrowed_meanwhile_stays_narrowed) {
  std::size_t steps = 0, lastInstants = 0;
  for (std::size_t n = 0;; ++n) {
    MemoryFileSystem disk = Start();
    disk.SetAttributeOf("b.bmp", kAcl, "user:nobody:rw-");
    Told told;
    disk.actor = [&] {
      disk.Chmod("b.bmp", 0600);
      disk.SetAttributeOf("b.bmp", kAcl, "user:nobody:---");
    };
    if (!RunWithActorAt(disk, n, told)) break;
    ++steps;
    const std::string where = Where(disk, n);
    EXPECT_EQ(told["b.bmp"], "marked") << where;
    if (InLastInstants(disk, n)) {
      ++lastInstants;
      continue;
    }
    EXPECT_EQ(disk.PermissionsOf("b.bmp"), 0600u) << where;
    EXPECT_EQ(disk.AttributesOf("b.bmp").at(kAcl), "user:nobody:---") << where;
  }
  EXPECT_GT(steps, 10u);
  EXPECT_LE(lastInstants, 3u) << "the last instants before the rename grew";
  std::cout << "[ actor    ] access narrowed at each of " << steps << " steps; " << lastInstants
            << " in the last instants before the job's own rename\n";
}

INSTANTIATE_TEST_SUITE_P(, other_actor, ::testing::Values(Mode::OneFile, Mode::Group),
                         [](const auto& info) { return info.param == Mode::OneFile ? "one_file" : "group"; });

}  // namespace
}  // namespace tramelka

namespace tramelka {
namespace {

// The restore where names cannot be exchanged (FAT, exFAT, Windows), with another program
// renaming its picture onto the file's name or onto its backup's at any step (it takes no
// lock of ours): its picture is never lost (what it replaced is its own doing); a run
// that says it failed, short of "unfinished", leaves no name of ours; and the restore run
// again does not lose their picture either. The one exception is the instant between the restore's last look
// at the two names and its rename of the backup onto the path, which rename(2) cannot
// tell from any other.
struct RestoreActorRow {
  const char* name;
  const char* onto;  // the name the other program renames its picture onto
};
void PrintTo(const RestoreActorRow& row, std::ostream* os) { *os << row.name; }
class restore_with_another_actor : public ::testing::TestWithParam<RestoreActorRow> {};

TEST_P(restore_with_another_actor, never_loses_their_picture) {
  const Bytes theirs = Picture(99), original = Picture(2), marked = test::MarkedByJob(original);
  const auto isWorkName = [](const std::string& name) { return name.find(".tramelka-") != std::string::npos; };
  std::size_t steps = 0, lastInstants = 0;
  for (std::size_t n = 0;; ++n) {
    MemoryFileSystem disk(kDir, {{"b.bmp", marked}, {"b.bak", original}});
    disk.exchange = false;
    disk.actAt = n;
    disk.actor = [&] {
      disk.Put("incoming.tmp", theirs);
      disk.Rename(disk.PathOf("incoming.tmp"), disk.PathOf(GetParam().onto));
    };
    std::exception_ptr error;
    try {
      RestoreFile(disk.PathOf("b.bmp"), disk);
    } catch (const Exception&) {
      error = std::current_exception();
    }
    if (!disk.Acted()) break;
    ++steps;
    const std::string where = "the actor before call " + std::to_string(n) + " (" + disk.Calls()[n] + ")";
    const Files left = disk.CrashSurvivors();
    if (error && !IsUnfinished(error))
      for (const auto& [name, content] : left) EXPECT_FALSE(isWorkName(name)) << where << ": " << name << " is left";

    // The last instants: from just after the last look at the path before the backup is
    // renamed onto it, to that rename.
    const std::vector<std::string>& calls = disk.Calls();
    const auto rename = std::find(calls.begin(), calls.end(),
                                  "Rename " + disk.PathOf("b.bak") + " " + disk.PathOf("b.bmp"));
    const auto look = std::find(std::make_reverse_iterator(rename), calls.rend(), "Lstat " + disk.PathOf("b.bmp"));
    if (rename != calls.end() && n >= static_cast<std::size_t>(calls.rend() - look) &&
        n <= static_cast<std::size_t>(rename - calls.begin())) {
      ++lastInstants;
      continue;
    }
    const auto holds = [](const Files& files, const Bytes& picture) {
      return std::any_of(files.begin(), files.end(), [&](const auto& entry) { return entry.second == picture; });
    };
    EXPECT_TRUE(holds(left, theirs)) << where << ": their picture is lost; " << ErrorMessage(error);

    MemoryFileSystem again(kDir, left);
    again.exchange = false;
    try {
      RestoreFile(again.PathOf("b.bmp"), again, IfRestored::Skip);
    } catch (const Exception&) {
    }
    EXPECT_TRUE(holds(again.CrashSurvivors(), theirs)) << where << ": the next restore loses their picture";
  }
  EXPECT_GT(steps, 10u);
  EXPECT_LE(lastInstants, 3u) << "the last instants before the rename grew";
  std::cout << "[ actor    ] a rename onto " << GetParam().onto << " at each of " << steps << " steps of a restore; "
            << lastInstants << " in the last instants before its rename\n";
}

INSTANTIATE_TEST_SUITE_P(, restore_with_another_actor,
                         ::testing::Values(RestoreActorRow{"onto_the_path", "b.bmp"},
                                           RestoreActorRow{"onto_the_backup_name", "b.bak"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tramelka
