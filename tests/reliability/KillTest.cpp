// The command-line front end marking a large file, killed with SIGKILL at random instants
// over the whole run: reading, the grid pass, writing the partial file, its fsync, the
// original's second name, the rename and the folder's fsync. After every kill the path must
// hold the whole original or the whole marked image, the backup the older backup or the
// whole original, the original must still be under one of the two names or our second
// name for it, and any other file left in the folder must say by its name what it is; the
// next run must clear them.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "job/ProcessFile.h"
#include "support/Scratch.h"
#include "support/BmpBuilder.h"
#include "support/MarkedWhole.h"

extern char** environ;

namespace tramelka {
namespace {

using test::Bytes;
using test::ReadAll;
using test::WriteAll;
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TRAMELKA_KILL_TEST_SANITIZED 1
#endif
#endif

// The front end of this build runs under the same sanitizers as this test; an ASan run
// takes several times as long, so it gets a smaller picture to keep the test to minutes.
#ifdef TRAMELKA_KILL_TEST_SANITIZED
constexpr int kWidth = 2000, kHeight = 1500;  // 9 MB
#else
constexpr int kWidth = 4000, kHeight = 3000;  // 36 MB
#endif
// A whole run takes about 0.1 s here (36 MB read, marked, written and fsynced); 400 kills
// keep the test near half a minute in either build.
constexpr int kKills = 400;
constexpr int kInterrupts = 150;
constexpr int kTimedRuns = 5;

Bytes LargePicture() {
  const std::size_t stride = test::BmpBuilder::Stride(kWidth, 24);
  Bytes area(stride * kHeight);
  std::uint32_t v = 2463534242u;
  for (std::size_t i = 0; i < area.size(); ++i) {
    v ^= v << 13;
    v ^= v >> 17;
    v ^= v << 5;
    area[i] = static_cast<std::uint8_t>(v);
  }
  return test::BmpBuilder{.width = kWidth, .height = kHeight, .bpp = 24, .pixels = std::move(area)}.bytes();
}

// True when the file holds exactly `expected`; read in large blocks, since a check of two
// 36 MB files after each of hundreds of kills must not take longer than the kills.
bool Holds(const stdfs::path& path, const Bytes& expected) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == expected.size();
  static std::vector<std::uint8_t> block(std::size_t{4} << 20);
  for (std::size_t at = 0; same && at < expected.size();) {
    const ssize_t n = ::read(fd, block.data(), std::min(block.size(), expected.size() - at));
    if (n <= 0) {
      same = false;
    } else {
      same = std::memcmp(block.data(), expected.data() + at, static_cast<std::size_t>(n)) == 0;
      at += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  return same;
}

struct CliRun {
  pid_t pid = -1;
  Clock::time_point started;
};

// The front end's environment: ours, except that under ASan the leak check at exit is
// left out, so that the run ends with the job and the kills spread over the job itself.
std::vector<std::string> CliEnvironment() {
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      asan = entry + ":detect_leaks=0";
    } else {
      env.push_back(entry);
    }
  }
#ifdef TRAMELKA_KILL_TEST_SANITIZED
  env.push_back(asan);
#endif
  return env;
}

CliRun StartCli(const std::vector<std::string>& files, const std::vector<std::string>& options = {}) {
  static std::vector<std::string> env = CliEnvironment();
  static std::vector<char*> envp = [] {
    std::vector<char*> p;
    for (std::string& e : env) p.push_back(e.data());
    p.push_back(nullptr);
    return p;
  }();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args{TRAMELKA_CLI_PATH, "--quiet"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  CliRun run;
  run.started = Clock::now();
  if (::posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) run.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

class sigkill : public test::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    path_ = dir_ / "photo.bmp";
    backup_ = dir_ / "photo.bak";
  }

  // Path = A, backup = B, nothing else. The original's own file is moved back where a run
  // left it at the backup name, which spares rewriting 36 MB each time.
  void Reset() {
    for (const auto& e : stdfs::directory_iterator(dir_))
      if (e.path() != path_ && e.path() != backup_) stdfs::remove(e.path());
    if (!Holds(path_, original_)) {
      if (Holds(backup_, original_)) {
        stdfs::rename(backup_, path_);
      } else {
        WriteAll(path_, original_);
      }
    }
    if (!Holds(backup_, olderBackup_)) {
      stdfs::remove(backup_);
      WriteAll(backup_, olderBackup_);
    }
  }

  std::vector<std::string> OtherNames() const {
    std::vector<std::string> names;
    for (const auto& e : stdfs::directory_iterator(dir_))
      if (e.path() != path_ && e.path() != backup_) names.push_back(e.path().filename().string());
    return names;
  }

  // True when the scratch folder's file system makes unnamed files: then the marked image
  // has no name until the moment before it takes the path, and a kill leaves nothing.
  bool UnnamedFiles() const {
    const int fd = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
  }

  // The marked image and the length of a whole run, from runs nobody interrupts; the
  // first warms the page cache and is not timed.
  void Measure() {
    std::vector<double> seconds;
    for (int i = 0; i <= kTimedRuns; ++i) {
      Reset();
      const CliRun run = StartCli({path_.string()});
      ASSERT_GT(run.pid, 0) << "cannot start " << TRAMELKA_CLI_PATH;
      int status = 0;
      ::waitpid(run.pid, &status, 0);
      if (i > 0) seconds.push_back(std::chrono::duration<double>(Clock::now() - run.started).count());
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "an uninterrupted run failed";
      ASSERT_TRUE(Holds(backup_, original_)) << "a whole run did not keep the original as the backup";
      if (i == 0) {
        const std::optional<Bytes> result = ReadAll(path_);
        ASSERT_TRUE(result.has_value());
        marked_ = *result;
      }
      ASSERT_TRUE(Holds(path_, marked_)) << "two whole runs marked the same file differently";
      ASSERT_EQ(OtherNames(), std::vector<std::string>{});
    }
    ASSERT_NE(marked_, original_);
    std::sort(seconds.begin(), seconds.end());
    runSeconds_ = seconds[seconds.size() / 2];
  }

  struct Tally {
    int made = 0, survived = 0, endedBySignal = 0, leftPartial = 0, leftOriginalName = 0, leftAfterNextRun = 0;
    int signalledWithOriginalAtPath = 0;
    std::map<std::string, int> outcomes;
  };

  // Starts a run, sends `sig` at a random instant over 0 to 1.1 x a whole run, and checks
  // what the folder holds afterwards. An interrupt the program catches must end it with
  // 128 + the signal.
  void Trial(int sig, std::mt19937_64& rng, Tally& t) {
    Reset();
    std::uniform_real_distribution<double> instant(0.0, 1.1 * runSeconds_);
    const auto delay = std::chrono::duration<double>(instant(rng));
    const CliRun run = StartCli({path_.string()});
    ASSERT_GT(run.pid, 0);
    ++t.made;
    std::this_thread::sleep_until(run.started + std::chrono::duration_cast<Clock::duration>(delay));
    ::kill(run.pid, sig);
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    // A signal that comes before the program has set up its handler (while it is still
    // being loaded) ends it the usual way, before it has touched anything.
    const bool ended = (WIFSIGNALED(status) && WTERMSIG(status) == sig) ||
                       (sig != SIGKILL && WIFEXITED(status) && WEXITSTATUS(status) == 128 + sig);
    if (!ended && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      ADD_FAILURE() << "signal " << sig << ", trial " << t.made << ": the run ended with status " << status;
      return;
    }
    t.endedBySignal += ended;

    const bool pathA = Holds(path_, original_), pathM = !pathA && Holds(path_, marked_);
    const bool backupB = Holds(backup_, olderBackup_), backupNone = !stdfs::exists(stdfs::symlink_status(backup_)),
               backupA = !backupB && !backupNone && Holds(backup_, original_);
    std::vector<std::string> partials = OtherNames();
    const bool partialsNamed = std::all_of(partials.begin(), partials.end(), [](const std::string& n) {
      return n.rfind(std::string("photo.bmp") + kPartialMarker, 0) == 0 ||
             n == std::string("photo.bmp") + kOriginalMarker;
    });
    const bool keptA = Holds(dir_ / (std::string("photo.bmp") + kOriginalMarker), original_);
    const bool partialLeft = std::any_of(partials.begin(), partials.end(), [](const std::string& n) {
      return n.rfind(std::string("photo.bmp") + kPartialMarker, 0) == 0;
    });
    t.leftPartial += partialLeft;
    t.leftOriginalName += !partials.empty() && !partialLeft;
    if (!partials.empty()) {
      // A kill while the partial file had a name left it (with unnamed files, only in the
      // instant between naming the finished file and the rename); the next run on the
      // file must clear it away.
      const CliRun again = StartCli({path_.string()});
      int againStatus = 0;
      ::waitpid(again.pid, &againStatus, 0);
      const bool cleared = WIFEXITED(againStatus) && WEXITSTATUS(againStatus) == 0 && OtherNames().empty();
      t.leftAfterNextRun += !cleared;
    }
    t.signalledWithOriginalAtPath += ended && pathA;

    std::string label = pathA ? "path original" : pathM ? "path marked" : "PATH CUT OR MISSING";
    label += backupB ? ", backup older" : backupNone ? ", backup none" : backupA ? ", backup original" : ", BACKUP WRONG";
    label += partials.empty() ? "" : keptA ? ", original under our second name" : ", partial file";
    label += ended ? "" : " (run had ended)";
    ++t.outcomes[label];

    const bool ok = (pathA || pathM) && (backupB || backupNone || backupA) && (pathA || backupA || keptA) && partialsNamed;
    if (ok) {
      ++t.survived;
    } else {
      ADD_FAILURE() << "signal " << sig << " at " << delay.count() << " s: " << label
                    << (partialsNamed ? "" : "; a left file has no partial-file name")
                    << ((pathA || backupA || keptA) ? "" : "; the original is gone");
    }
  }

  void Print(const char* what, const Tally& t) const {
    std::printf("%s: %dx%d 24-bit picture, %zu bytes; a whole run takes %.3f s (median of %d)\n", what, kWidth,
                kHeight, original_.size(), runSeconds_, kTimedRuns);
    std::printf("%s: %d signals sent, %d survived; %d ended a running process, %d left a partial file,"
                " %d the original's second name (%d still there after the next run)\n",
                what, t.made, t.survived, t.endedBySignal, t.leftPartial, t.leftOriginalName, t.leftAfterNextRun);
    for (const auto& [label, count] : t.outcomes) std::printf("  %4d  %s\n", count, label.c_str());
  }

  stdfs::path path_, backup_;
  const Bytes original_ = LargePicture();
  const Bytes olderBackup_ = test::BmpBuilder{.width = 3, .height = 2}.bytes();
  Bytes marked_;
  double runSeconds_ = 0;
};

// The same runs ended by the signals the program catches.
using interrupts = sigkill;

TEST_F(sigkill, at_random_instants_never_cuts_a_picture) {
  ASSERT_NO_FATAL_FAILURE(Measure());
  std::mt19937_64 rng{std::random_device{}()};
  Tally t;
  for (int i = 0; i < kKills; ++i) Trial(SIGKILL, rng, t);
  Print("kill test", t);

  EXPECT_EQ(t.survived, t.made);
  // The marked image is written without a name where the file system allows it, so a kill
  // leaves nothing behind there but in the instant between naming it and the rename.
  // Whatever a kill leaves, the next run clears away.
  if (UnnamedFiles()) EXPECT_LE(t.leftPartial, t.made / 100) << "kills left partial files more than now and then";
  EXPECT_EQ(t.leftAfterNextRun, 0) << "a partial file outlived the next run";
  // A guard on the test itself: the instants must reach into the run, not only past its end.
  EXPECT_GT(t.signalledWithOriginalAtPath, 0) << "no kill landed before the marked image took the path";
}

// Ctrl+C, a hang-up and a polite kill are caught: the partial file goes, whatever the file
// system, and the program ends with 128 + the signal.
TEST_F(interrupts, at_random_instants_leave_no_partial_file) {
  ASSERT_NO_FATAL_FAILURE(Measure());
  std::mt19937_64 rng{std::random_device{}()};
  Tally t;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int i = 0; i < kInterrupts; ++i) Trial(signals[i % 3], rng, t);
  Print("interrupt test", t);

  EXPECT_EQ(t.survived, t.made);
  EXPECT_EQ(t.leftPartial + t.leftOriginalName, 0) << "an interrupt left a file of ours";
  EXPECT_GT(t.signalledWithOriginalAtPath, 0) << "no interrupt landed before the marked image took the path";
}

// A batch of files, which tramelka-cli pipelines (the next files are prepared while one is
// put in place), interrupted at random instants: every file is its original or its marked
// image, the marked ones come first in the list order, each with its original as the
// backup, and no file of ours is left, prepared partial files included.
class interrupted_batch : public test::ScratchTest {};

TEST_F(interrupted_batch, leaves_whole_files_in_list_order_and_no_file_of_ours) {
  constexpr int kFiles = 12, kTrials = 60;
  std::vector<Bytes> originals, marked;
  std::vector<std::string> files;
  const stdfs::path ref = dir_ / "ref", work = dir_ / "work";
  stdfs::create_directories(ref);
  stdfs::create_directories(work);
  for (int i = 0; i < kFiles; ++i) {
    originals.push_back(test::BmpBuilder{.width = 400, .height = 300, .bpp = 24,
                                         .pixel = [i](int x, int y) { return std::uint32_t(x * 977 + y * 131 + i); }}
                            .bytes());
    const stdfs::path one = ref / ("f" + std::to_string(i) + ".bmp");
    WriteAll(one, originals.back());
    files.push_back((work / one.filename()).string());
  }
  std::vector<std::string> refFiles;
  for (int i = 0; i < kFiles; ++i) refFiles.push_back((ref / ("f" + std::to_string(i) + ".bmp")).string());
  const auto Wait = [](const CliRun& run) {
    int status = 0;
    ::waitpid(run.pid, &status, 0);
    return status;
  };
  const Clock::time_point start = Clock::now();
  const int whole = Wait(StartCli(refFiles));
  const double runSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(WIFEXITED(whole) && WEXITSTATUS(whole) == 0);
  for (const std::string& f : refFiles) marked.push_back(*ReadAll(f));

  std::mt19937_64 rng{std::random_device{}()};
  std::uniform_real_distribution<double> instant(0.0, 1.1 * runSeconds);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int partlyDone = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    stdfs::remove_all(work);
    stdfs::create_directories(work);
    for (int i = 0; i < kFiles; ++i) WriteAll(files[static_cast<std::size_t>(i)], originals[static_cast<std::size_t>(i)]);
    const int sig = signals[trial % 3];
    const CliRun run = StartCli(files);
    ASSERT_GT(run.pid, 0);
    std::this_thread::sleep_until(run.started + std::chrono::duration_cast<Clock::duration>(
                                                    std::chrono::duration<double>(instant(rng))));
    ::kill(run.pid, sig);
    const int status = Wait(run);
    const bool ended = (WIFSIGNALED(status) && WTERMSIG(status) == sig) ||
                       (WIFEXITED(status) && (WEXITSTATUS(status) == 128 + sig || WEXITSTATUS(status) == 0));
    ASSERT_TRUE(ended) << "signal " << sig << ": status " << status;
    int done = 0;
    for (int i = 0; i < kFiles; ++i) {
      const auto k = static_cast<std::size_t>(i);
      const stdfs::path backup = work / ("f" + std::to_string(i) + ".bak");
      const bool isMarked = Holds(files[k], marked[k]);
      ASSERT_TRUE(isMarked || Holds(files[k], originals[k])) << "signal " << sig << ": file " << i << " is cut";
      ASSERT_TRUE(!isMarked || done == i) << "signal " << sig << ": file " << i << " marked after an unmarked one";
      if (isMarked) {
        ++done;
        ASSERT_TRUE(Holds(backup, originals[k])) << "signal " << sig << ": file " << i << "'s backup";
      } else {
        ASSERT_FALSE(stdfs::exists(stdfs::symlink_status(backup))) << "signal " << sig << ": file " << i;
      }
    }
    std::size_t names = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(work)) ++names;
    ASSERT_EQ(names, static_cast<std::size_t>(kFiles + done)) << "signal " << sig << ": a file of ours is left";
    partlyDone += done > 0 && done < kFiles;
  }
  std::printf("interrupted batch: %d files, a whole run %.3f s; %d of %d interrupts landed mid-batch\n", kFiles,
              runSeconds, partlyDone, kTrials);
  EXPECT_GT(partlyDone, 0) << "no interrupt landed in the middle of the batch";
}

// Two tramelka-cli runs started at once over the same files, each reading files ahead of
// their turns while the folder's lock is held from outside (as another run's replace
// holds it), then let go: whichever interleaving the two take, every file ends marked
// once with its original as its backup, with and without --keep-going, and nothing of
// ours is left.
class two_runs : public test::ScratchTest {};

TEST_F(two_runs, at_once_over_the_same_files_mark_each_file_once) {
  constexpr int kFiles = 40, kTrials = 4;
  std::vector<Bytes> originals, marked;
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) {
    originals.push_back(test::BmpBuilder{.width = 16, .height = 16, .bpp = 24,
                                         .pixel = [i](int x, int y) { return std::uint32_t(x * 977 + y * 131 + i); }}
                            .bytes());
    marked.push_back(test::MarkedWhole(originals.back()));
    files.push_back((dir_ / ("f" + std::to_string(i) + ".bmp")).string());
  }
  for (int trial = 0; trial < kTrials; ++trial) {
    const std::vector<std::string> options = trial % 2 == 0 ? std::vector<std::string>{"--keep-going"}
                                                            : std::vector<std::string>{};
    for (const auto& e : stdfs::directory_iterator(dir_)) stdfs::remove(e.path());
    for (int i = 0; i < kFiles; ++i) WriteAll(files[static_cast<std::size_t>(i)], originals[static_cast<std::size_t>(i)]);
    const int lock = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    const CliRun first = StartCli(files, options), second = StartCli(files, options);
    ASSERT_GT(first.pid, 0);
    ASSERT_GT(second.pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::close(lock);
    for (const CliRun& run : {first, second}) {
      int status = 0;
      ::waitpid(run.pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status)) << "trial " << trial << ": status " << status;
    }
    for (int i = 0; i < kFiles; ++i) {
      const auto k = static_cast<std::size_t>(i);
      ASSERT_TRUE(Holds(files[k], marked[k])) << "trial " << trial << ": f" << i << " is not marked once"
                                              << (Holds(files[k], test::MarkedWhole(marked[k])) ? " (twice)" : "");
      ASSERT_TRUE(Holds(dir_ / ("f" + std::to_string(i) + ".bak"), originals[k])) << "trial " << trial << ": f" << i;
    }
    std::size_t names = 0;
    for ([[maybe_unused]] const auto& e : stdfs::directory_iterator(dir_)) ++names;
    ASSERT_EQ(names, static_cast<std::size_t>(2 * kFiles)) << "trial " << trial << ": a file of ours is left";
  }
}

}  // namespace
}  // namespace tramelka
