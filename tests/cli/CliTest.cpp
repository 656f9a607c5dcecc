#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <iconv.h>
#include <pty.h>
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "support/BmpBuilder.h"
#include "support/RunProgram.h"
#include "support/Scratch.h"

namespace tramelka {
namespace {

namespace fs = std::filesystem;

using Result = test::ProgramResult;

// The file's bytes as text; "" when there is no file.
std::string Slurp(const fs::path& p) {
  const auto bytes = test::ReadAll(p);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// Runs the command-line front end with stdout and stderr caught in files (not a terminal,
// so no progress display); `stdoutTo` sends standard output elsewhere (/dev/full).
Result RunCli(const fs::path& dir, std::vector<std::string> args, const std::string& stdoutTo = "") {
  args.insert(args.begin(), TRAMELKA_CLI_PATH);
  return test::RunProgram(args, dir, stdoutTo);
}

#ifndef _WIN32
std::vector<char*> Argv(std::vector<std::string>& args) {
  args.insert(args.begin(), TRAMELKA_CLI_PATH);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

// Runs it with standard error on a terminal `columns` wide; returns what the terminal got.
Result RunCliOnTerminal(std::vector<std::string> args, unsigned short columns) {
  const std::vector<char*> argv = Argv(args);
  struct winsize ws {};
  ws.ws_col = columns;
  ws.ws_row = 24;
  int master = -1;
  Result r;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return r;
  if (pid == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  char buf[4096];
  for (long n; (n = ::read(master, buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<std::size_t>(n));
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}
#endif

// The program's texts follow the locale: the tests pin it, English in UTF-8 unless a test
// says otherwise (the program inherits this process's environment).
// (The Windows build has no catalogues and ignores the locale.)
void UseLocale([[maybe_unused]] const char* lang, [[maybe_unused]] const std::string& locpath = "") {
#ifndef _WIN32
  for (const char* v : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LANGUAGE", "LOCPATH"}) ::unsetenv(v);
  ::setenv("LANG", lang, 1);
  if (!locpath.empty()) ::setenv("LOCPATH", locpath.c_str(), 1);
#endif
}

class Cli : public test::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    fs::create_directories(dir_ / "io");
    UseLocale("C.UTF-8");
  }
  std::string Bmp(const std::string& name, int height = 9) {
    const auto p = dir_ / name;
    test::BmpBuilder{.width = 9, .height = height}.save(p.string());
    return p.string();
  }
  std::string Text(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).string();
  }
  std::string At(const std::string& name) const { return (dir_ / name).string(); }
};

// Behaviours over the one fixture; the tables below add usage, options and restore_batch.
using batch = Cli;
using restore = Cli;
using progress = Cli;

TEST_F(batch, marks_every_file_silently) {
  const std::string a = Bmp("a.bmp"), b = Bmp("b.bmp");
  const Result r = RunCli(dir_ / "io", {a, b});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::exists(dir_ / "a.bak"));
  EXPECT_TRUE(fs::exists(dir_ / "b.bak"));
}

TEST_F(batch, stops_at_the_first_failure_with_the_error_box_text) {
  const std::string a = Bmp("a.bmp"), c = Bmp("c.bmp");
  const std::string missing = At("missing.bmp");
  const Result r = RunCli(dir_ / "io", {a, missing, c});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tramelka-cli: cannot open file " + missing + ".\n"
                   "tramelka-cli: 1 marked, 0 skipped, 1 failed\n");
  EXPECT_TRUE(fs::exists(dir_ / "a.bak"));
  EXPECT_FALSE(fs::exists(dir_ / "c.bak")) << "files after the failure are left alone";
}

#ifndef _WIN32
// Under a file-size limit (ulimit -f) the write fails with the error the user is told,
// and the picture stays as it was, rather than SIGXFSZ ending the program mid-file.
TEST_F(batch, a_file_size_limit_fails_the_write_instead_of_ending_the_program) {
  const std::string big = Bmp("big.bmp", 1000);  // 28 KB, past the limit's 2 or 4 KB
  const auto before = test::ReadAll(big);
  const Result r = test::RunProgram(
      {"/bin/sh", "-c", "ulimit -f 4 && exec \"$0\" \"$@\"", TRAMELKA_CLI_PATH, big}, dir_ / "io");
  EXPECT_EQ(r.status, 1) << "-1 means a signal ended it";
  EXPECT_EQ(r.err, "tramelka-cli: " + big + ": stream write error.\n");
  EXPECT_EQ(test::ReadAll(big), before);
  EXPECT_FALSE(fs::exists(dir_ / "big.bak"));
}
#endif

// With --keep-going every failure line must say which file it is about, also for the
// messages whose text holds no path; a name's control characters come out escaped.
#ifndef _WIN32  // Windows file names cannot hold control characters
TEST_F(batch, keep_going_names_the_file_of_every_failure_with_control_characters_escaped) {
  const std::string a = Bmp("a.bmp"), c = Bmp("c.bmp");
  const std::string missing = At("missing.bmp");
  const std::string notBmp = Text("not\x1b[2Jbmp.bmp", "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX");
  const std::string shortFile = Text("short\nfile.bmp", "BM12");
  const Result r = RunCli(dir_ / "io", {"--keep-going", a, missing, notBmp, shortFile, c});
  EXPECT_EQ(r.status, 1);
  const std::string d = dir_.string();
  EXPECT_EQ(r.err, "tramelka-cli: cannot open file " + missing + ".\n" +
                       "tramelka-cli: " + d + "/not\\x1b[2Jbmp.bmp: invalid bitmap image.\n" +
                       "tramelka-cli: " + d + "/short\\nfile.bmp: stream read error.\n" +
                       "tramelka-cli: 2 marked, 0 skipped, 3 failed\n");
  EXPECT_TRUE(fs::exists(dir_ / "c.bak"));
}
#endif

constexpr const char* kTry = "Try 'tramelka-cli --help' for more information.\n";

struct UsageRow {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* outStarts;  // standard output starts with this; "" = standard output stays empty
  const char* err;        // standard error, exactly (a usage error then adds the pointer to --help)
};
class usage : public Cli, public ::testing::WithParamInterface<UsageRow> {};
TEST_P(usage, answers_with_the_right_status_and_text) {
  const Result r = RunCli(dir_ / "io", GetParam().args);
  EXPECT_EQ(r.status, GetParam().status);
  const std::string outStarts = GetParam().outStarts;
  if (outStarts.empty()) {
    EXPECT_EQ(r.out, "");
  } else {
    EXPECT_EQ(r.out.substr(0, outStarts.size()), outStarts) << r.out;
  }
  EXPECT_EQ(r.err, GetParam().err + std::string(GetParam().status == 2 ? kTry : ""));
}
INSTANTIATE_TEST_SUITE_P(
    , usage,
    ::testing::Values(
        UsageRow{"help", {"--help"}, 0, "Usage: tramelka-cli [OPTION]... FILE...\n", ""},
        UsageRow{"help_short", {"-h"}, 0, "Usage: tramelka-cli", ""},
        UsageRow{"help_prefix", {"--he"}, 0, "Usage: tramelka-cli", ""},
        UsageRow{"version", {"--version"}, 0, "tramelka-cli 1.0.0\nCopyright (C) 2026 The Tramelka authors\nLicense MIT", ""},
        UsageRow{"version_short_before_files", {"-V", "x.bmp"}, 0, "tramelka-cli 1.", ""},
        UsageRow{"no_files", {}, 2, "", "tramelka-cli: missing FILE operand\n"},
        UsageRow{"no_files_after_options", {"-qk"}, 2, "", "tramelka-cli: missing FILE operand\n"},
        UsageRow{"unknown_long_option", {"--frobnicate", "x.bmp"}, 2, "", "tramelka-cli: unrecognized option '--frobnicate'\n"},
        UsageRow{"unknown_short_option", {"-qx", "x.bmp"}, 2, "", "tramelka-cli: invalid option -- 'x'\n"},
        UsageRow{"unknown_short_option_mid_cluster_after_a_long_one", {"--quiet", "-xq", "x.bmp"}, 2, "",
                 "tramelka-cli: invalid option -- 'x'\n"},
        UsageRow{"unknown_long_option_with_a_value", {"--frob=1", "x.bmp"}, 2, "", "tramelka-cli: unrecognized option '--frob=1'\n"},
        UsageRow{"argument_to_a_flag", {"--quiet=yes", "x.bmp"}, 2, "", "tramelka-cli: option '--quiet' doesn't allow an argument\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(usage, help_or_version_that_cannot_be_written_fails) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  for (const char* option : {"--help", "--version"}) {
    const Result r = RunCli(dir_ / "io", {option}, "/dev/full");
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.err, "tramelka-cli: write error: No space left on device\n") << option;
  }
}

// Short options cluster, long ones may be cut to a unique prefix, and options may follow
// the files; "--" still ends them.
struct SpellingRow {
  const char* name;
  std::vector<std::string> options;
  bool keepsGoing;
};
class options : public Cli, public ::testing::WithParamInterface<SpellingRow> {};
TEST_P(options, keep_going_and_quiet_are_understood) {
  const std::string missing = At("missing.bmp"), b = Bmp("b.bmp");
  std::vector<std::string> args = GetParam().options;
  args.insert(args.begin(), missing);
  args.push_back(b);
  const Result r = RunCli(dir_ / "io", args);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(fs::exists(dir_ / "b.bak"), GetParam().keepsGoing) << r.err;
}
INSTANTIATE_TEST_SUITE_P(, options,
                         ::testing::Values(SpellingRow{"none", {}, false}, SpellingRow{"short", {"-k"}, true},
                                           SpellingRow{"clustered", {"-qk"}, true},
                                           SpellingRow{"clustered_other_way", {"-kq"}, true},
                                           SpellingRow{"prefix", {"--keep"}, true},
                                           SpellingRow{"shortest_prefix", {"--k", "--q"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(options, double_dash_lets_a_file_name_start_with_a_dash) {
  test::BmpBuilder{.width = 3, .height = 3}.save(At("-odd.bmp"));
  const Result r = RunCli(dir_ / "io", {"--", At("-odd.bmp")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(dir_ / "-odd.bak"));
}

// --restore: the file and its backup swap names (in one step where the file system can,
// else through a second name of ours, as on Windows); a second restore swaps them back; a
// failure names its file and stops the batch there unless --keep-going.
TEST_F(restore, twice_swaps_the_file_and_its_backup_back_and_forth) {
  const std::string a = Text("a.bmp", "marked"), backup = Text("a.bak", "original");
  Result r = RunCli(dir_ / "io", {"--restore", a});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Slurp(a), "original");
  EXPECT_EQ(Slurp(backup), "marked");
  r = RunCli(dir_ / "io", {"-r", a});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(Slurp(a), "marked");
  EXPECT_EQ(Slurp(backup), "original");
}

TEST_F(restore, undoes_a_marking) {
  const std::string a = Bmp("a.bmp");
  const std::string original = Slurp(a);
  ASSERT_EQ(RunCli(dir_ / "io", {a}).status, 0);
  const std::string marked = Slurp(a);
  ASSERT_NE(marked, original);
  EXPECT_EQ(RunCli(dir_ / "io", {"-qr", a}).status, 0);
  EXPECT_EQ(Slurp(a), original);
  EXPECT_EQ(Slurp(At("a.bak")), marked);
}

struct RestoreBatchRow {
  const char* name;
  std::vector<std::string> options;
  bool lastRestored;
};
class restore_batch : public Cli, public ::testing::WithParamInterface<RestoreBatchRow> {};
TEST_P(restore_batch, a_failure_mid_batch_names_the_file_and_changes_nothing_there) {
  const std::string a = Text("a.bmp", "marked a"), b = Text("b.bmp", "marked b"), c = Text("c.bmp", "marked c"),
                    d = Text("d.bmp", "marked d");
  Text("a.bak", "original a");
  fs::create_directory(dir_ / "c.bak");
  Text("d.bak", "original d");
  std::vector<std::string> args = GetParam().options;
  args.insert(args.end(), {a, b, c, d});
  const Result r = RunCli(dir_ / "io", args);
  EXPECT_EQ(r.status, 1);
  const std::string noBackup = "tramelka-cli: " + b + ": backup file " + At("b.bak") + " does not exist.\n";
  const std::string folder = "tramelka-cli: " + c + ": backup file " + At("c.bak") + " is not a regular file.\n";
  EXPECT_EQ(r.err, GetParam().lastRestored ? noBackup + folder + "tramelka-cli: 2 restored, 0 skipped, 2 failed\n"
                                           : noBackup + "tramelka-cli: 1 restored, 0 skipped, 1 failed\n");
  EXPECT_EQ(Slurp(a), "original a");
  EXPECT_EQ(Slurp(b), "marked b");
  EXPECT_FALSE(fs::exists(dir_ / "b.bak"));
  EXPECT_EQ(Slurp(c), "marked c");
  EXPECT_TRUE(fs::is_directory(dir_ / "c.bak"));
  EXPECT_EQ(Slurp(d), GetParam().lastRestored ? "original d" : "marked d");
}
INSTANTIATE_TEST_SUITE_P(, restore_batch,
                         ::testing::Values(RestoreBatchRow{"stops", {"--restore"}, false},
                                           RestoreBatchRow{"keep_going", {"-rk"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// Running a command again after a failure or a kill finishes the job: what the first run
// did is skipped (a line says so, and a summary when more than one file was named), and
// the backups keep the originals. Files a.bmp and b.bmp hold two pictures; "fake" is a
// text file named .bmp. States: o the original, m marked once, mm marked twice, "" none.
struct RerunRow {
  const char* name;
  std::vector<std::vector<std::string>> before;  // runs made first, their outcome not checked
  std::vector<std::string> run;                   // the run checked
  int status;
  std::string err;  // {a} and {b} stand for the files' paths
  const char *a, *aBackup, *b, *bBackup;
};
class rerun : public Cli, public ::testing::WithParamInterface<RerunRow> {
 protected:
  std::vector<std::string> Args(std::vector<std::string> args) {
    for (std::string& arg : args)
      if (arg == "a" || arg == "b" || arg == "fake") arg = At(arg + ".bmp");
    return args;
  }
  std::string Expand(std::string text) {
    for (const std::string name : {"a", "b", "fake"})
      for (std::size_t at; (at = text.find("{" + name + "}")) != std::string::npos;)
        text.replace(at, name.size() + 2, At(name + ".bmp"));
    return text;
  }
};
TEST_P(rerun, skips_what_an_earlier_run_did) {
  // The states, made by marking copies in a folder of their own.
  fs::create_directories(dir_ / "ref");
  std::map<std::string, std::map<std::string, std::string>> state;
  for (const char* name : {"a", "b"}) {
    const int height = name[0] == 'a' ? 9 : 17;
    const fs::path copy = dir_ / "ref" / (std::string(name) + ".bmp");
    test::BmpBuilder{.width = 9, .height = height}.save(copy.string());
    test::BmpBuilder{.width = 9, .height = height}.save(At(std::string(name) + ".bmp"));
    state[name]["o"] = Slurp(copy);
    ASSERT_EQ(RunCli(dir_ / "io", {copy.string()}).status, 0);
    state[name]["m"] = Slurp(copy);
    ASSERT_EQ(RunCli(dir_ / "io", {"--again", copy.string()}).status, 0);
    state[name]["mm"] = Slurp(copy);
    ASSERT_NE(state[name]["m"], state[name]["mm"]);
  }
  Text("fake.bmp", "this is not a picture");
  for (const auto& run : GetParam().before) RunCli(dir_ / "io", Args(run));

  const Result r = RunCli(dir_ / "io", Args(GetParam().run));
  EXPECT_EQ(r.status, GetParam().status);
  EXPECT_EQ(r.err, Expand(GetParam().err));
  EXPECT_EQ(Slurp(At("a.bmp")), state["a"][GetParam().a]) << "a.bmp";
  EXPECT_EQ(Slurp(At("a.bak")), state["a"][GetParam().aBackup]) << "a.bak";
  EXPECT_EQ(Slurp(At("b.bmp")), state["b"][GetParam().b]) << "b.bmp";
  EXPECT_EQ(Slurp(At("b.bak")), state["b"][GetParam().bBackup]) << "b.bak";
}
INSTANTIATE_TEST_SUITE_P(
    , rerun,
    ::testing::Values(
        // The run that stopped at a broken file, run again once it is gone.
        RerunRow{"after_a_failure_marks_only_what_is_left", {{"a", "fake", "b"}}, {"a", "b"}, 0,
                 "tramelka-cli: {a}: marked already, skipped (--again marks it again)\n"
                 "tramelka-cli: 1 marked, 1 skipped, 0 failed\n",
                 "m", "o", "m", "o"},
        RerunRow{"with_the_broken_file_still_there", {{"a", "fake", "b"}}, {"-k", "a", "fake", "b"}, 1,
                 "tramelka-cli: {a}: marked already, skipped (--again marks it again)\n"
                 "tramelka-cli: {fake}: invalid bitmap image.\n"
                 "tramelka-cli: 1 marked, 1 skipped, 1 failed\n",
                 "m", "o", "m", "o"},
        RerunRow{"of_one_file_says_so_without_a_summary", {{"a"}}, {"a"}, 0,
                 "tramelka-cli: {a}: marked already, skipped (--again marks it again)\n", "m", "o", "o", ""},
        RerunRow{"quiet_says_nothing_of_a_skip", {{"a"}}, {"-q", "a", "b"}, 0, "", "m", "o", "m", "o"},
        RerunRow{"again_marks_once_more", {{"a"}}, {"--again", "a", "b"}, 0, "", "mm", "m", "m", "o"},
        // --restore -k after a restore that stopped part way.
        RerunRow{"restore_after_a_partial_restore", {{"a", "b"}, {"-r", "a"}}, {"-rk", "a", "b"}, 0,
                 "tramelka-cli: {a}: restored already, skipped (--again swaps it back)\n"
                 "tramelka-cli: 1 restored, 1 skipped, 0 failed\n",
                 "o", "m", "o", "m"},
        RerunRow{"restore_again_swaps_back", {{"a"}, {"-r", "a"}}, {"-ra", "a"}, 0, "", "m", "o", "o", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The text in another encoding, through the C library's iconv; "" when it cannot be had.
std::string Encode(const std::string& utf8, const char* charset) {
  const iconv_t cd = ::iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  char* to = out.data();
  std::size_t inLeft = utf8.size(), toLeft = out.size();
  const std::size_t r = ::iconv(cd, &in, &inLeft, &to, &toLeft);
  ::iconv_close(cd);
  if (r == static_cast<std::size_t>(-1)) return "";
  out.resize(out.size() - toLeft);
  return out;
}

// The texts follow LANG: English under C and en_*, the window's Japanese texts under ja*,
// in the locale's encoding. A Japanese locale is made for the test with localedef into its
// own folder (LOCPATH), which needs no root; the test is skipped where the locale sources
// (Debian's locales package) are missing. Rows are UTF-8: {dir} is the scratch folder,
// {missing} a missing file in it; arguments and expectations are converted to `charmap`.
struct LanguageRow {
  const char* name;
  const char* lang;
  const char* charmap;  // for localedef; null: no locale is made (C, or one that is absent)
  std::vector<std::string> args;
  int status;
  std::string outStarts;
  std::string err;
};
class language : public Cli, public ::testing::WithParamInterface<LanguageRow> {
 protected:
  std::string Expand(std::string text) const {
    for (const auto& [token, value] : {std::pair<std::string, std::string>{"{missing}", At("無い.bmp")}, {"{dir}", dir_.string()}})
      for (std::size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), value);
    return text;
  }
};
// Columns a UTF-8 line takes on a terminal: East Asian wide and fullwidth characters
// (kanji, kana, fullwidth forms) take two, every other character one.
std::size_t Columns(const std::string& utf8) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
    char32_t c = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
    const bool wide = (c >= 0x1100 && c <= 0x115f) || (c >= 0x2e80 && c <= 0xa4cf) || (c >= 0xac00 && c <= 0xd7a3) ||
                      (c >= 0xf900 && c <= 0xfaff) || (c >= 0xfe30 && c <= 0xfe4f) || (c >= 0xff00 && c <= 0xff60) ||
                      (c >= 0xffe0 && c <= 0xffe6) || (c >= 0x20000 && c <= 0x3fffd);
    columns += wide ? 2 : 1;
    i += length;
  }
  return columns;
}

TEST_P(language, follows_the_locale) {
  const LanguageRow& row = GetParam();
  const char* encoding = row.charmap != nullptr && std::string(row.charmap) == "SHIFT_JIS" ? "SHIFT_JIS" : "UTF-8";
  if (row.charmap != nullptr) {
    const fs::path locales = dir_ / "locales";
    fs::create_directories(locales);
    const std::string command = "localedef -c --no-warnings=ascii -i ja_JP -f " + std::string(row.charmap) + " '" +
                                (locales / row.lang).string() + "' >/dev/null 2>&1";
    [[maybe_unused]] const int made = std::system(command.c_str());
    if (!fs::is_directory(locales / row.lang))
      GTEST_SKIP() << "cannot make the " << row.lang << " locale with localedef (Debian's locales package has its sources)";
    UseLocale(row.lang, locales.string());
  } else {
    UseLocale(row.lang);
  }
  std::vector<std::string> args;
  for (const std::string& a : row.args) args.push_back(Encode(Expand(a), encoding));
  const Result r = RunCli(dir_ / "io", args);
  EXPECT_EQ(r.status, row.status);
  const std::string outStarts = Encode(row.outStarts, encoding);
  EXPECT_EQ(r.out.substr(0, outStarts.size()), outStarts);
  EXPECT_EQ(r.err, Encode(Expand(row.err), encoding));
  // The help fits a terminal of 80 columns in every language.
  if (row.args == std::vector<std::string>{"--help"} && std::string(encoding) == "UTF-8") {
    std::size_t lines = 0;
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
      const std::string line = r.out.substr(at, end - at);
      EXPECT_LE(Columns(line), 80u) << line;
    }
    EXPECT_GT(lines, 10u) << r.out;
  }
}
INSTANTIATE_TEST_SUITE_P(
    , language,
    ::testing::Values(
        LanguageRow{"c_is_english", "C", nullptr, {"{missing}"}, 1, "", "tramelka-cli: cannot open file {missing}.\n"},
        LanguageRow{"en_is_english", "en_US.UTF-8", nullptr, {"-k", "{missing}", "{missing}"}, 1, "",
                    "tramelka-cli: cannot open file {missing}.\ntramelka-cli: cannot open file {missing}.\n"
                    "tramelka-cli: 0 marked, 0 skipped, 2 failed\n"},
        // The window's own text for the error, word for word.
        LanguageRow{"ja_utf8_is_the_windows_japanese", "ja_JP.UTF-8", "UTF-8", {"{missing}"}, 1, "",
                    "tramelka-cli: " + ErrorDisplayText(FormatPath(msg::kFOpenError, "{missing}")) + "\n"},
        LanguageRow{"ja_utf8_summary", "ja_JP.UTF-8", "UTF-8", {"-k", "{missing}", "{missing}"}, 1, "",
                    "tramelka-cli: " + ErrorDisplayText(FormatPath(msg::kFOpenError, "{missing}")) + "\n" +
                        "tramelka-cli: " + ErrorDisplayText(FormatPath(msg::kFOpenError, "{missing}")) + "\n" +
                        "tramelka-cli: 印を付けたファイル 0 件、スキップ 0 件、失敗 2 件\n"},
        // A Shift-JIS terminal gets Shift-JIS, its own file name included byte for byte.
        LanguageRow{"ja_sjis_in_shift_jis", "ja_JP.SJIS", "SHIFT_JIS", {"{missing}"}, 1, "",
                    "tramelka-cli: " + ErrorDisplayText(FormatPath(msg::kFOpenError, "{missing}")) + "\n"},
        LanguageRow{"c_help", "C", nullptr, {"--help"}, 0, "Usage: tramelka-cli [OPTION]... FILE...\n", ""},
        LanguageRow{"ja_help", "ja_JP.UTF-8", "UTF-8", {"--help"}, 0, "使い方: tramelka-cli [オプション]... ファイル...\n", ""},
        LanguageRow{"ja_version", "ja_JP.UTF-8", "UTF-8", {"--version"}, 0,
                    "tramelka-cli 1.0.0\nCopyright (C) 2026 The Tramelka authors\nライセンス MIT", ""},
        LanguageRow{"ja_usage_error", "ja_JP.SJIS", "SHIFT_JIS", {}, 2, "",
                    "tramelka-cli: ファイルが指定されていません\n詳しくは 'tramelka-cli --help' を実行してください。\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// On a terminal the progress line is redrawn in place, never wider than the terminal
// (less one column), with the name's control characters escaped and a long name cut in
// its middle; it follows the grid pass and then the write, and is gone when the run ends.
TEST_F(progress, fits_the_terminal_and_escapes_the_name) {
  const std::string dir = (dir_ / std::string(60, 'd')).string();
  fs::create_directories(dir);
  const std::string name = dir + "/tab\there.bmp";
  test::BmpBuilder{.width = 9, .height = 200}.save(name);
  const Result r = RunCliOnTerminal({name}, 40);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string redraw = "\r\033[K";
  ASSERT_GE(r.err.size(), redraw.size());
  EXPECT_EQ(r.err.substr(r.err.size() - redraw.size()), redraw) << "the line is cleared at the end";
  std::vector<std::string> lines;
  for (std::size_t at = r.err.find(redraw); at != std::string::npos;) {
    const std::size_t next = r.err.find(redraw, at + redraw.size());
    lines.push_back(r.err.substr(at + redraw.size(), next == std::string::npos ? std::string::npos : next - at - redraw.size()));
    at = next;
  }
  ASSERT_GE(lines.size(), 3u) << r.err;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 39u) << lines[i];
    EXPECT_EQ(lines[i].find('\t'), std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].rfind("[1/1] ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find("\\there.bmp  "), std::string::npos) << lines[i];
  }
  // The grid pass reaches 100 %, then the write is shown until it is done.
  const auto endsWith = [](const std::string& line, const std::string& end) {
    return line.size() >= end.size() && line.compare(line.size() - end.size(), end.size(), end) == 0;
  };
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return endsWith(l, ".bmp  100%"); }));
  EXPECT_TRUE(endsWith(lines[lines.size() - 2], ".bmp  writing 100%")) << lines[lines.size() - 2];
  EXPECT_EQ(lines.back(), "");
}

// A batch on a terminal (pipelined, the line following the file being read and marked):
// each failure is said on a line of its own, the progress line cleared before it, and
// every other file is marked.
TEST_F(progress, a_batch_on_a_terminal_says_each_failure_on_a_line_of_its_own) {
  std::vector<std::string> args{"-k"};
  for (const char* n : {"a.bmp", "b.bmp", "d.bmp", "e.bmp", "f.bmp"}) Bmp(n, 40);
  Text("c.bmp", "not a picture");
  for (const char* n : {"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp", "f.bmp"}) args.push_back(At(n));
  const Result r = RunCliOnTerminal(args, 80);
  EXPECT_EQ(r.status, 1) << r.err;
  const std::size_t at = r.err.find("tramelka-cli: " + At("c.bmp"));
  ASSERT_NE(at, std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(at - 4, 4), "\r\033[K") << "the line before the failure is not cleared: " << r.err;
  EXPECT_NE(r.err.find("[6/6] "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("5 marked, 0 skipped, 1 failed"), std::string::npos) << r.err;
  for (const char* n : {"a.bak", "b.bak", "d.bak", "e.bak", "f.bak"}) EXPECT_TRUE(fs::exists(dir_ / n)) << n;
  EXPECT_FALSE(fs::exists(dir_ / "c.bak"));
}

// FIFOs, devices and symbolic links as POSIX has them.
// Odd entries in one batch: a FIFO fails at once instead of hanging, a link to a device
// and a dangling link fail without touching anything, a link to a picture marks the
// picture, and a backup name that is a second link of its file is replaced.
TEST_F(batch, odd_files_in_a_batch_fail_at_once_or_mark_what_the_user_sees) {
  const std::string fifo = (dir_ / "pipe.bmp").string(), device = (dir_ / "null.bmp").string(),
                    dangling = (dir_ / "gone.bmp").string(), link = (dir_ / "link.bmp").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink("/dev/null", device);
  fs::create_symlink("nowhere.bmp", dangling);
  fs::create_directories(dir_ / "art");
  test::BmpBuilder{.width = 9, .height = 9}.save((dir_ / "art" / "tile.bmp").string());
  fs::create_symlink("art/tile.bmp", link);
  const std::string twice = Bmp("twice.bmp");
  fs::create_hard_link(twice, dir_ / "twice.bak");

  const Result r = RunCli(dir_ / "io", {"--keep-going", fifo, device, dangling, link, twice});
  EXPECT_EQ(r.status, 1);
  for (const std::string& failed : {fifo, device, dangling})
    EXPECT_NE(r.err.find("cannot open file " + failed + ".\n"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4) << r.err;
  EXPECT_NE(r.err.find("tramelka-cli: 2 marked, 0 skipped, 3 failed\n"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(fs::read_symlink(device), "/dev/null");
  EXPECT_FALSE(fs::exists(dir_ / "pipe.bak"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "null.bak")));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(dir_ / "art" / "tile.bak"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "link.bak")));
  EXPECT_EQ(fs::hard_link_count(twice), 1u);
  EXPECT_EQ(fs::hard_link_count(dir_ / "twice.bak"), 1u);
}

#endif

}  // namespace
}  // namespace tramelka
