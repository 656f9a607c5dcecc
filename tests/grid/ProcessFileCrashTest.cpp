// The job stopped dead at every one of its file-system calls in turn, as a kill or a power
// cut would stop it, and then run again on what survived.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "grid/ProcessFile.h"
#include "platform/Bitmap.h"
#include "platform/ByteStream.h"
#include "platform/Exceptions.h"
#include "support/BmpBuilder.h"
#include "support/MemoryFileSystem.h"

namespace tramelka {
namespace {

using test::BmpBuilder;
using test::MemoryFileSystem;
using Bytes = MemoryFileSystem::Bytes;
using Files = MemoryFileSystem::Files;

const std::string kDir = "/pictures";
const std::string kName = "photo.bmp", kBackupName = "photo.bak";
// Every leftover whose name starts with this counts as the job's own partial file, whatever
// follows the marker, so Check accepts it after a stop.
const std::string kPartialPrefix = kName + kPartialMarker;

// The marked image as the grid pass and a plain save make it, apart from the job.
Bytes Marked(const Bytes& file) {
  TBitmap bitmap;
  MemorySource source(file);
  bitmap.LoadFromStream(source);
  DrawGrid(bitmap, {});
  MemorySink sink;
  bitmap.SaveToStream(sink);
  return sink.Bytes();
}

// The low byte is 40 throughout, the next is 25 * x and the third 20 * y. Within 9 x 10 pixels
// these reach 200 and 180, so no channel carries into the next; a larger picture could.
Bytes Picture24() {
  return BmpBuilder{.width = 9, .height = 10, .bpp = 24,
                    .pixel = [](int x, int y) { return std::uint32_t(x * 0x1900 + y * 0x140000 + 40); }}
      .bytes();
}

// The 143 pixels can show at most 143 of the 256 entries. The first channel is i itself, so no two
// entries are equal even though i * 3 wraps (86 gives 2).
Bytes FullPalette8() {
  std::vector<test::BmpRgb> palette(256);
  for (unsigned i = 0; i < 256; ++i)
    palette[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i / 2), static_cast<std::uint8_t>(i * 3)};
  return BmpBuilder{.width = 11, .height = 13, .bpp = 8, .palette = palette,
                    .pixel = [](int x, int y) { return std::uint32_t((x * 29 + y * 7) % 256); }}
      .bytes();
}

struct CrashCase {
  const char* name;
  Bytes original;
  // nullopt means that no file has the backup name at the start, which is not the same as an empty
  // backup.
  std::optional<Bytes> olderBackup;
  bool unnamedFiles = true;
  bool hardLinks = true;
};
// GoogleTest prints a parameter through this, so a failure shows the row's name and not the
// picture's bytes.
void PrintTo(const CrashCase& row, std::ostream* os) { *os << row.name; }

class crash : public ::testing::TestWithParam<CrashCase> {
 protected:
  void SetUp() override {
    const CrashCase& row = GetParam();
    original_ = row.original;
    marked_ = Marked(original_);
    // What a run makes of a path that already holds the marked image; Check needs it for stops
    // that come after the new image is in place.
    twice_ = Marked(marked_);
    // Check tells a finished first run from an unfinished one by comparing the path with the
    // original, which needs the two images to differ.
    if (!original_.empty()) ASSERT_NE(marked_, original_) << "the picture must show its grid";
  }

  // Each call builds a fresh disk, so no stop point inherits anything from the one before, and the
  // second run meets the same limits on links and unnamed files as the first.
  MemoryFileSystem Disk(const Files& files) const {
    MemoryFileSystem fs(kDir, files);
    fs.unnamedFiles = GetParam().unnamedFiles;
    fs.hardLinks = GetParam().hardLinks;
    return fs;
  }

  // The first match names the content, so where two of the images are equal the earlier name is
  // shown.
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
    // A missing file gives nullopt and an empty one gives empty bytes, so a vanished picture is
    // told apart even where the original is empty.
    const auto at = [&](const std::string& name) -> std::optional<Bytes> {
      const auto it = left.find(name);
      return it == left.end() ? std::nullopt : std::optional<Bytes>(it->second);
    };
    const std::optional<Bytes> path = at(kName), backup = at(kBackupName);
    // A missing path equals neither image and fails here too: at every stop the picture must be
    // there, whole, under its own name.
    if (path != original_ && path != marked_) return "the path holds " + Describe(path);
    // The backup name may be vacant. Without an older backup the middle comparison is true for any
    // content, so only the original may stand there.
    if (backup && backup != GetParam().olderBackup && backup != original_)
      return "the backup name holds " + Describe(backup);
    for (const auto& [name, content] : left)
      if (name != kName && name != kBackupName && name.rfind(kPartialPrefix, 0) != 0)
        return "a file the user did not have: " + name;

    MemoryFileSystem again = Disk(left);
    try {
      ProcessFile(again.PathOf(kName), {}, {}, again);
    } catch (const Exception& e) {
      return "the next run fails: " + e.Message();
    }
    // If the first run got as far as replacing the picture, the second takes the marked image for
    // its input: the path ends twice marked and the backup holds the once-marked image. Otherwise
    // the second run ends just as an undisturbed first run would.
    const bool firstFinished = path != original_;
    const Files expected{{kName, firstFinished ? twice_ : marked_}, {kBackupName, firstFinished ? marked_ : original_}};
    const Files after = again.CrashSurvivors();
    // The whole folder is compared, so a partial file tolerated above must be gone once this run
    // ends.
    if (after != expected) return "the next run leaves" + Describe(after);
    return {};
  }

  Bytes original_, marked_, twice_;
};

TEST_P(crash, any_stop_leaves_whole_files_and_the_next_run_ends_as_one_run_would) {
  const CrashCase& row = GetParam();
  Files start{{kName, row.original}};
  if (row.olderBackup) start[kBackupName] = *row.olderBackup;

  std::size_t stops = 0, crashStates = 0, powerStates = 0;
  // There is no upper bound: n grows until a run ends without reaching call n, so a new
  // file-system call in the job is covered without a change here.
  for (std::size_t n = 0;; ++n) {
    MemoryFileSystem fs = Disk(start);
    fs.stopAt = n;
    std::string failure;
    try {
      ProcessFile(fs.PathOf(kName), {}, {}, fs);
    } catch (const Exception& e) {
      // An exception is expected when the stop cuts the run short; it counts as a failure only if
      // nothing was stopped.
      if (!fs.Stopped()) failure = e.Message();
    }
    const bool finished = !fs.Stopped();
    ASSERT_EQ(failure, "") << "the run fails with nothing stopped";
    // The call is looked up only for a stopped run, since a finished one need not have a call
    // numbered n.
    const std::string where = finished ? "after the finished run"
                                       : "stopped at call " + std::to_string(n) + " (" + fs.Calls()[n] + ")";
    if (finished) {
      const Files done{{kName, marked_}, {kBackupName, original_}};
      // Stricter than Check, which would also pass a path that still holds the original.
      ASSERT_EQ(fs.CrashSurvivors(), done) << "the finished run leaves" << Describe(fs.CrashSurvivors());
    } else {
      ++stops;
    }

    const Files crashed = fs.CrashSurvivors();
    ++crashStates;
    if (const std::string problem = Check(crashed); !problem.empty())
      FAIL() << "process crash " << where << ": " << problem << "\n  left:" << Describe(crashed);
    // One stop can leave several different disks after a power cut, and each must pass on its own.
    for (const Files& cut : fs.PowerCutSurvivors()) {
      ++powerStates;
      if (const std::string problem = Check(cut); !problem.empty())
        FAIL() << "power cut " << where << ": " << problem << "\n  left:" << Describe(cut);
    }
    // Leaving only here puts the finished run's own states through Check as well, including a
    // second run over them.
    if (finished) break;
  }
  std::cout << "[ crash    ] " << row.name << ": " << stops << " stop points and the finished run; "
            << crashStates << " process-crash and " << powerStates
            << " power-cut states, each checked and run again to the end\n";
}

// The last argument turns each row's name into part of the test's name, so names must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    , crash,
    ::testing::Values(CrashCase{"no_older_backup", Picture24(), std::nullopt},
                      CrashCase{"older_backup", Picture24(), Bytes{'o', 'l', 'd'}},
                      CrashCase{"full_palette_written_as_24_bit", FullPalette8(), Bytes{'o', 'l', 'd'}},
                      CrashCase{"empty_file", Bytes{}, Bytes{'o', 'l', 'd'}},
                      // Moving the original to the backup name left the path empty until the
                      // rename of the marked image: a kill in between left no picture there.
                      CrashCase{"links_refused", Picture24(), Bytes{'o', 'l', 'd'}, true, false},
                      CrashCase{"links_refused_and_no_unnamed_files", Picture24(), std::nullopt, false, false},
                      // A kill while the named partial file existed left it for good: the next
                      // run cleared only what a run with unnamed files can leave.
                      CrashCase{"no_unnamed_files", Picture24(), Bytes{'o', 'l', 'd'}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tramelka
