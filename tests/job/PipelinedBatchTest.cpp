// The pipelined batch against the serial one: for each script (a folder and a list of
// files), the same lines in the same order and the same folder at the end; and over every
// failing call and every stop, whatever the two threads' calls interleave as, a batch
// that leaves each file whole, finishes files in list order and stops at its first
// failure with the later files as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "files/SafeReplace.h"
#include "job/AlreadyMarked.h"
#include "job/BatchRun.h"
#include "job/PipelinedBatch.h"
#include "job/ProcessFile.h"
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

const Bytes kNotABmp{'n', 'o', 't'};

// The lines a run tells, as tramelka-cli's list tells them: the entry skipped where it
// is the marked image of its backup, each failure with its message.
class Script final : public BatchList {
 public:
  Script(const std::vector<std::string>& names, bool keepGoing) : keepGoing_(keepGoing) {
    for (const std::string& n : names) paths_.push_back(kDir + "/" + n);
  }
  std::vector<std::string> lines;
  std::optional<std::size_t> firstFailure;
  std::set<std::size_t> unfinished;  // told EUnfinished
  std::set<std::size_t> marked;

  std::size_t Count() override { return paths_.size(); }
  std::string Path(std::size_t i) override { return paths_[i]; }
  void Skipped(std::size_t i) override { lines.push_back(Name(i) + ": skipped"); }
  bool End(std::size_t i, std::exception_ptr error) override {
    if (!error) {
      lines.push_back(Name(i) + ": marked");
      marked.insert(i);
      return true;
    }
    if (IsUnfinished(error)) unfinished.insert(i);
    try {
      std::rethrow_exception(error);
    } catch (const Exception& e) {
      lines.push_back(Name(i) + ": " + e.Message());
    }
    if (!firstFailure) firstFailure = i;
    return keepGoing_;
  }
 private:
  std::string Name(std::size_t i) const { return paths_[i].substr(kDir.size() + 1); }
  const bool keepGoing_;
  std::vector<std::string> paths_;
};

// The serial run, which leaves a file done already as tramelka-cli does.
void RunSerially(Script& script, FileSystem& fs) {
  RunBatch(script, [&](const std::string& path, const BatchList::Notifications&) {
    return ProcessFileUnlessMarked(path, {}, {}, fs);
  });
}

struct ScriptRow {
  const char* name;
  Files start;
  std::vector<std::string> list;
  bool keepGoing;
  std::vector<std::string> lines;  // what both runs tell
  bool unnamedFiles = true;
};
void PrintTo(const ScriptRow& row, std::ostream* os) { *os << row.name; }
class pipelined : public ::testing::TestWithParam<ScriptRow> {};

TEST_P(pipelined, tells_and_leaves_what_the_serial_run_does) {
  const ScriptRow& row = GetParam();
  MemoryFileSystem serialDisk(kDir, row.start);
  serialDisk.unnamedFiles = row.unnamedFiles;
  Script serial(row.list, row.keepGoing);
  RunSerially(serial, serialDisk);
  EXPECT_EQ(serial.lines, row.lines) << "the serial run";

  for (const std::size_t flushers : {0u, 3u}) {
    for (const std::size_t depth : {1u, 4u}) {
      SCOPED_TRACE(std::to_string(flushers) + " flushers, depth " + std::to_string(depth));
      MemoryFileSystem disk(kDir, row.start);
      disk.unnamedFiles = row.unnamedFiles;
      test::SerializedFileSystem shared(disk);
      Script run(row.list, row.keepGoing);
      RunPipelined(run, shared, {.depth = depth, .flushers = flushers});
      EXPECT_EQ(run.lines, row.lines);
      EXPECT_EQ(disk.CrashSurvivors(), serialDisk.CrashSurvivors());
    }
  }
}

const std::string kCannotOpen = "missing.bmp";
std::string OpenError(const std::string& name) { return FormatPath(msg::kFOpenError, kDir + "/" + name); }

INSTANTIATE_TEST_SUITE_P(
    , pipelined,
    ::testing::Values(
        ScriptRow{"marks_every_file_in_order",
                  {{"a.bmp", Picture(1)}, {"b.bmp", Picture(2)}, {"c.bmp", Picture(3)}, {"d.bmp", Picture(4)}},
                  {"a.bmp", "b.bmp", "c.bmp", "d.bmp"}, false,
                  {"a.bmp: marked", "b.bmp: marked", "c.bmp: marked", "d.bmp: marked"}},
        // What was prepared of c and d goes: they and their backup names are as they were.
        ScriptRow{"stops_at_the_first_failure_with_later_files_untouched",
                  {{"a.bmp", Picture(1)}, {"b.bmp", kNotABmp}, {"c.bmp", Picture(3)}, {"d.bmp", Picture(4)}},
                  {"a.bmp", "b.bmp", "c.bmp", "d.bmp"}, false,
                  {"a.bmp: marked", "b.bmp: " + std::string(msg::kReadError)}},
        ScriptRow{"keep_going_tells_each_failure_in_its_place",
                  {{"a.bmp", Picture(1)}, {"b.bmp", kNotABmp}, {"d.bmp", Picture(4)}},
                  {"a.bmp", "b.bmp", kCannotOpen, "d.bmp"}, true,
                  {"a.bmp: marked", "b.bmp: " + std::string(msg::kReadError),
                   kCannotOpen + ": " + OpenError(kCannotOpen), "d.bmp: marked"}},
        // The second time, the file is the marked image of its backup.
        ScriptRow{"a_file_listed_twice_is_passed_over_the_second_time",
                  {{"a.bmp", Picture(1)}, {"b.bmp", Picture(2)}},
                  {"a.bmp", "b.bmp", "a.bmp", "b.bmp"}, false,
                  {"a.bmp: marked", "b.bmp: marked", "a.bmp: skipped", "b.bmp: skipped"}},
        // a.bak is made by a's turn and is then its own backup name.
        ScriptRow{"a_file_then_its_backup_name",
                  {{"a.bmp", Picture(1)}, {"b.bmp", Picture(2)}},
                  {"a.bmp", "a.bak", "b.bmp"}, true,
                  {"a.bmp: marked", "a.bak: " + std::string(FormatPath(msg::kBackupIsSource, kDir + "/a.bak")),
                   "b.bmp: marked"}},
        // Both keep their backup as a.bak: the second one's original ends there.
        ScriptRow{"two_files_with_one_backup_name",
                  {{"a.bmp", Picture(1)}, {"a.dib", Picture(2)}, {"c.bmp", Picture(3)}},
                  {"a.bmp", "a.dib", "c.bmp"}, false,
                  {"a.bmp: marked", "a.dib: marked", "c.bmp: marked"}},
        // Partial files with names are made in their turn under the folder's lock, or on
        // Windows ahead of it, held open from other runs.
        ScriptRow{"no_unnamed_files",
                  {{"a.bmp", Picture(1)}, {"b.bmp", Picture(2)}, {"c.bmp", kNotABmp}, {"d.bmp", Picture(4)}},
                  {"a.bmp", "b.bmp", "c.bmp", "d.bmp"}, false,
                  {"a.bmp: marked", "b.bmp: marked", "c.bmp: " + std::string(msg::kReadError)}, false},
        // A killed run's second name of b's original: finished in b's turn, not before.
        ScriptRow{"a_killed_runs_names_are_finished_in_their_turn",
                  {{"a.bmp", kNotABmp}, {"b.bmp", Picture(2)}, {std::string("b.bmp") + kOriginalMarker, Picture(9)}},
                  {"a.bmp", "b.bmp"}, false,
                  {"a.bmp: " + std::string(msg::kReadError)}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each file's own states: its original and the marked image of it.
struct FileStates {
  std::string name, backup;
  Bytes original, marked;
};

class pipelined_faults : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      const std::string stem(1, static_cast<char>('a' + i));
      const Bytes original = Picture(i + 1);
      files_.push_back({stem + ".bmp", stem + ".bak", original, test::MarkedByJob(original)});
      start_[stem + ".bmp"] = original;
    }
  }
  // The folder, with partial files as this system makes them: without names on Linux,
  // named and held open from other runs on Windows.
  static void AsThisSystem(MemoryFileSystem& disk) { disk.unnamedFiles = kFilesWithoutNames; }
  std::vector<std::string> List() const {
    std::vector<std::string> list;
    for (const FileStates& f : files_) list.push_back(f.name);
    return list;
  }
  // Files before `firstUntouched` are marked with their backups, the rest as at the start,
  // and no other name is there.
  Files Expected(std::size_t firstUntouched) const {
    Files out;
    for (std::size_t i = 0; i < files_.size(); ++i) {
      if (i < firstUntouched) {
        out[files_[i].name] = files_[i].marked;
        out[files_[i].backup] = files_[i].original;
      } else {
        out[files_[i].name] = files_[i].original;
      }
    }
    return out;
  }
  // What a stop may leave, and a run again after it: an empty string when every file is
  // its original or its marked image, a marked file comes only after marked files in the
  // list, b.bmp's `olderOfB` backup (where it had one) is still under some name unless b is
  // marked, and the same batch run again ends with every file marked once and its
  // original as its backup.
  std::string StopProblem(const Files& left, const Bytes* olderOfB = nullptr) const {
    bool markedSoFar = true;
    bool olderKept = false;
    if (olderOfB)
      for (const auto& [name, content] : left) olderKept = olderKept || content == *olderOfB;
    for (const FileStates& f : files_) {
      const auto at = left.find(f.name);
      if (at == left.end()) return f.name + " is gone";
      if (at->second != f.original && at->second != f.marked) return f.name + " is neither its original nor marked";
      const bool marked = at->second == f.marked;
      if (!markedSoFar && marked) return f.name + " marked after an unmarked file";
      markedSoFar = marked;
      if (olderOfB && f.name == "b.bmp" && !marked && !olderKept) return "b's older backup went first";
    }
    MemoryFileSystem again(kDir, left);
    Script rerun(List(), false);
    RunSerially(rerun, again);
    if (again.CrashSurvivors() != Expected(files_.size())) return "the batch run again does not finish it";
    return {};
  }
  std::vector<FileStates> files_;
  Files start_;
};

// A failing call is got past or reported; when reported, the files before the failed one
// are done and it and every later file are exactly as they were.
TEST_F(pipelined_faults, any_failing_call_stops_the_batch_with_the_failed_and_later_files_as_they_were) {
  std::size_t reported = 0;
  for (std::size_t n = 0;; ++n) {
    MemoryFileSystem disk(kDir, start_);
    AsThisSystem(disk);
    disk.failAt = n;
    test::SerializedFileSystem shared(disk);
    shared.gatherFsyncs = files_.size();  // the three files are put in place as one group
    Script run(List(), false);
    RunPipelined(run, shared);
    const std::size_t upTo = run.firstFailure.value_or(files_.size());
    if (run.firstFailure) ++reported;
    ASSERT_EQ(disk.CrashSurvivors(), Expected(upTo)) << "call " << n << " failing";
    if (n >= disk.Calls().size()) {
      ASSERT_FALSE(run.firstFailure) << "the batch fails with no call failing";
      std::cout << "[ failure  ] " << n << " failing calls, " << reported << " reported\n";
      break;
    }
  }
  EXPECT_GT(reported, 0u);
}

// Stopped dead at any call: every file is its original or its marked image, a marked
// file comes only after marked files in the list, and the same batch run again (as the
// command is) ends with every file marked once and its original as its backup.
TEST_F(pipelined_faults, any_stop_leaves_whole_files_in_list_order_and_a_rerun_finishes) {
  for (std::size_t n = 0;; ++n) {
    MemoryFileSystem disk(kDir, start_);
    AsThisSystem(disk);
    disk.stopAt = n;
    {
      test::SerializedFileSystem shared(disk);
      shared.gatherFsyncs = files_.size();
      Script run(List(), false);
      RunPipelined(run, shared);
    }
    const bool finished = !disk.Stopped();
    ASSERT_EQ(StopProblem(disk.CrashSurvivors()), "") << "stop at call " << n;
    if (finished) {
      std::cout << "[ crash    ] " << n << " stop points and the finished batch\n";
      break;
    }
  }
}

// From call N on, every call fails (a disk that went read-only or away), the three files
// grouped, going on after failures (--keep-going): every original stays under some name;
// a file told marked is marked with its original as the backup; one told an ordinary
// failure, or not reached, is exactly as it was; after a file told unfinished the run says
// nothing more; and a healthy run of the same batch afterwards ends with every file marked
// once and its original as its backup.
TEST_F(pipelined_faults, a_disk_that_fails_from_any_call_on_never_costs_an_original) {
  std::size_t unfinishedRuns = 0;
  for (std::size_t n = 0;; ++n) {
    MemoryFileSystem disk(kDir, start_);
    AsThisSystem(disk);
    disk.failFrom = n;
    Script run(List(), true);
    {
      test::SerializedFileSystem shared(disk);
      shared.gatherFsyncs = files_.size();
      Script grouped(List(), true);
      RunPipelined(grouped, shared);
      run.lines = grouped.lines;
      run.marked = grouped.marked;
      run.unfinished = grouped.unfinished;
    }
    const std::string where = "every call failing from call " + std::to_string(n);
    const Files left = disk.CrashSurvivors();
    if (!run.unfinished.empty()) {
      ++unfinishedRuns;
      ASSERT_TRUE(run.lines.back().find(": marked") == std::string::npos) << where;
    }
    for (std::size_t i = 0; i < files_.size(); ++i) {
      const FileStates& f = files_[i];
      bool kept = false;
      for (const auto& [name, content] : left) kept = kept || content == f.original;
      ASSERT_TRUE(kept) << where << ": " << f.name << "'s original is under no name";
      if (run.marked.count(i)) {
        ASSERT_EQ(left.at(f.name), f.marked) << where;
        ASSERT_EQ(left.at(f.backup), f.original) << where;
      } else if (!run.unfinished.count(i)) {
        ASSERT_EQ(left.at(f.name), f.original) << where << ": " << f.name << " failed or not reached, yet changed";
        ASSERT_EQ(left.count(f.backup), 0u) << where;
        for (const auto& [name, content] : left)
          ASSERT_TRUE(name.rfind(f.name, 0) != 0 || name == f.name) << where << ": " << name << " is left" << [&] {
            std::string out;
            for (const auto& l : run.lines) out += "\n  told " + l;
            for (std::size_t c = n > 12 ? n - 12 : 0; c < disk.Calls().size(); ++c) out += "\n  " + std::to_string(c) + " " + disk.Calls()[c];
            return out;
          }();
      }
    }
    MemoryFileSystem healthy(kDir, left);
    Script again(List(), false);
    RunSerially(again, healthy);
    ASSERT_EQ(healthy.CrashSurvivors(), Expected(files_.size())) << where << ": the healthy run after it";
    if (n >= disk.Calls().size()) {
      ASSERT_TRUE(run.lines.size() == files_.size() && run.marked.size() == files_.size()) << "no call failing";
      std::cout << "[ disk gone] " << n << " calls, " << unfinishedRuns << " runs left a file unfinished\n";
      break;
    }
  }
}

// A group whose folder flush fails and whose second file cannot be put back: the run says
// that the first failed as it was and that b holds its marked image with its original kept,
// and stops there although it was asked to go on; the next run finishes b without marking
// it again, and marks the others.
TEST_F(pipelined_faults, a_put_back_that_fails_stops_the_run_and_the_next_run_finishes_it) {
  MemoryFileSystem disk(kDir, start_);
    AsThisSystem(disk);
  bool flushFailed = false, putBackFailed = false;
  const std::string putBack = "Rename " + disk.PathOf("b.bmp" + std::string(kOriginalMarker)) + " " + disk.PathOf("b.bmp");
  disk.fault = [&](const std::string& call) {
    if (call.rfind("FsyncDirectory", 0) == 0 && !std::exchange(flushFailed, true)) return EIO;
    if (call == putBack && !std::exchange(putBackFailed, true)) return EIO;
    return 0;
  };
  Script run(List(), true);
  {
    test::SerializedFileSystem shared(disk);
    shared.gatherFsyncs = files_.size();
    shared.gatherFor = std::chrono::seconds(30);
    Script grouped(List(), true);
    RunPipelined(grouped, shared);
    run.lines = grouped.lines;
  }
  ASSERT_TRUE(putBackFailed) << "the three files were not put in place as one group";
  EXPECT_EQ(run.lines, (std::vector<std::string>{"a.bmp: " + std::string(msg::kWriteError),
                                                 "b.bmp: " + std::string(FormatPath(msg::kLeftMarked, kDir + "/b.bmp"))}));
  Files expected = start_;
  expected["b.bmp"] = files_[1].marked;
  expected["b.bmp" + std::string(kOriginalMarker)] = files_[1].original;
  ASSERT_EQ(disk.CrashSurvivors(), expected);

  MemoryFileSystem next(kDir, disk.CrashSurvivors());
  test::SerializedFileSystem shared(next);
  Script again(List(), false);
  RunPipelined(again, shared);
  EXPECT_EQ(again.lines, (std::vector<std::string>{"a.bmp: marked", "b.bmp: skipped", "c.bmp: marked"}));
  EXPECT_EQ(next.CrashSurvivors(), Expected(files_.size()));
}

// Three files put in place as one group: from the first second name of an original to the
// last backup, the interrupt signals wait (a Ctrl+C then ends the run with the group done,
// not with some files marked and their originals under names of ours); and where links
// are refused, every copy of an original is made before the first marked image moves.
TEST_F(pipelined_faults, a_group_is_placed_with_interrupts_held_off_and_its_copies_made_first) {
#ifdef _WIN32
  GTEST_SKIP() << "no signal masks here";
#else
  for (const bool links : {true, false}) {
    SCOPED_TRACE(links ? "links" : "links refused: the originals are copied");
    MemoryFileSystem disk(kDir, start_);
    AsThisSystem(disk);
    disk.hardLinks = links;
    {
      test::SerializedFileSystem shared(disk);
      shared.gatherFsyncs = files_.size();
      shared.gatherFor = std::chrono::seconds(30);
      Script run(List(), false);
      RunPipelined(run, shared);
    }
    ASSERT_EQ(disk.CrashSurvivors(), Expected(files_.size()));
    const std::vector<std::string>& calls = disk.Calls();
    const auto has = [&](std::size_t i, const std::string& text) { return calls[i].find(text) != std::string::npos; };
    std::size_t flushes = 0;
    std::optional<std::size_t> firstSecond, lastSecond, lastKept, firstPlaced;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      flushes += calls[i].rfind("FsyncDirectory", 0) == 0;
      // A second name made: a link, or a copy given its name (a refused link makes none).
      const bool second = ((links && calls[i].rfind("Link ", 0) == 0) || calls[i].rfind("LinkUnnamed ", 0) == 0) &&
                          has(i, kOriginalMarker);
      if (second && !firstSecond) firstSecond = i;
      if (second) lastSecond = i;
      if (has(i, kOriginalMarker)) lastKept = i;
      if (!firstPlaced && calls[i].rfind("Rename ", 0) == 0 && has(i, std::string(kPartialMarker) + " ")) firstPlaced = i;
    }
    ASSERT_EQ(flushes, 2u) << "the files were not put in place as one group";
    ASSERT_TRUE(firstSecond && firstPlaced && lastKept);
    EXPECT_LT(*lastSecond, *firstPlaced) << "an original got its second name after a marked image moved";
    for (std::size_t i = *firstSecond; i <= *lastKept; ++i)
      EXPECT_TRUE(disk.InterruptsHeld()[i]) << "interrupts let through at call " << i << " (" << calls[i] << ")";
  }
#endif
}

// With --keep-going, a call failing while the three files are put in place as one group
// fails that file alone, left as it was, and every other file is marked: the files of
// the group after it, which were put back, are done again in their turns.
TEST_F(pipelined_faults, a_failure_in_a_group_with_keep_going_fails_that_file_alone) {
  for (std::size_t n = 0;; ++n) {
    MemoryFileSystem disk(kDir, start_);
    AsThisSystem(disk);
    disk.failAt = n;
    test::SerializedFileSystem shared(disk);
    shared.gatherFsyncs = files_.size();
    Script run(List(), true);
    RunPipelined(run, shared);
    Files expected = Expected(files_.size());
    std::size_t failed = 0;
    for (const std::string& line : run.lines) failed += line.find(": marked") == std::string::npos;
    ASSERT_LE(failed, 1u) << "call " << n << " failing";
    if (run.firstFailure) {
      const FileStates& f = files_[*run.firstFailure];
      expected[f.name] = f.original;
      expected.erase(f.backup);
    }
    ASSERT_EQ(disk.CrashSurvivors(), expected) << "call " << n << " failing";
    if (n >= disk.Calls().size()) break;
  }
  // Nothing failing, the three flushes waited for however long it takes: one flush of the
  // folder for the group, and its last one.
  MemoryFileSystem disk(kDir, start_);
    AsThisSystem(disk);
  test::SerializedFileSystem shared(disk);
  shared.gatherFsyncs = files_.size();
  shared.gatherFor = std::chrono::seconds(30);
  Script run(List(), true);
  RunPipelined(run, shared);
  ASSERT_EQ(disk.CrashSurvivors(), Expected(files_.size()));
  const auto flushes = std::count_if(disk.Calls().begin(), disk.Calls().end(),
                                     [](const std::string& c) { return c.rfind("FsyncDirectory", 0) == 0; });
  EXPECT_EQ(flushes, 2) << "the files were not put in place as one group";
}

// Files of one folder finished together, with one folder flush for all: a call failing
// anywhere in that leaves the files before the failed one done and it and the rest as they
// were (an older backup included); a stop anywhere leaves, after a crash and after every
// power cut, whole files in list order with each older backup kept until its file's marked
// image is on the disk, and a run after it ends with every file marked once.
TEST_F(pipelined_faults, files_finished_together_fail_and_stop_as_files_finished_one_by_one) {
  const Bytes older = Picture(7);
  Files start = start_;
  start["b.bak"] = older;
  const auto prepare = [&](MemoryFileSystem& disk) {
    std::vector<std::unique_ptr<PreparedFile>> prepared;
    for (const FileStates& f : files_)
      prepared.push_back(PrepareFile(disk.PathOf(f.name), Turn::Ahead, FlushPartial::Later, {}, {}, disk));
    return prepared;
  };
  const auto finish = [](std::vector<std::unique_ptr<PreparedFile>>& prepared, std::exception_ptr& error) {
    std::vector<PreparedFile*> files;
    for (auto& p : prepared) files.push_back(p.get());
    std::vector<std::exception_ptr> errors;
    const std::size_t done = PreparedFile::FinishInOrder(files, errors);
    if (done < files.size()) error = errors[done];
    if (done > 0) files.front()->FlushFolder();
    return done;
  };

  std::size_t reported = 0;
  for (std::size_t n = 0;; ++n) {
    MemoryFileSystem disk(kDir, start);
    AsThisSystem(disk);
    auto prepared = prepare(disk);
    ASSERT_TRUE(prepared.back()) << "prepared ahead";
    disk.failAt = disk.Calls().size() + n;
    std::exception_ptr error;
    const std::size_t done = finish(prepared, error);
    prepared.clear();
    ASSERT_EQ(done < files_.size(), error != nullptr) << "call " << n << " failing";
    if (error) ++reported;
    Files expected = Expected(done);
    if (done <= 1) expected["b.bak"] = older;
    ASSERT_EQ(disk.CrashSurvivors(), expected) << "call " << n << " failing";
    if (*disk.failAt >= disk.Calls().size()) break;
  }
  EXPECT_GT(reported, 0u);

  std::size_t states = 0;
  for (std::size_t n = 0;; ++n) {
    MemoryFileSystem disk(kDir, start);
    AsThisSystem(disk);
    auto prepared = prepare(disk);
    disk.stopAt = disk.Calls().size() + n;
    std::exception_ptr error;
    finish(prepared, error);
    prepared.clear();
    std::set<Files> survivors = disk.PowerCutSurvivors();
    survivors.insert(disk.CrashSurvivors());
    for (const Files& left : survivors) {
      ++states;
      ASSERT_EQ(StopProblem(left, &older), "") << "stop at call " << n;
    }
    if (!disk.Stopped()) break;
  }
  std::cout << "[ crash    ] " << states << " crash and power-cut states, each run again\n";
}

}  // namespace
}  // namespace tramelka
