// The command line on Windows: arguments and messages in UTF-8 whatever the system's
// ANSI code page, the manifest that makes UTF-8 that code page, each text in one write
// (a console gets the right characters, a pipe whole lines), and a help that offers
// only what this build does.

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Exceptions.h"
#include "support/BmpBuilder.h"
#include "support/QuoteArgument.h"
#include "support/RunProgram.h"
#include "support/Scratch.h"

namespace tramelka {
namespace {

namespace fs = std::filesystem;

using test::Utf8;

class windows : public test::ScratchTest {};

std::wstring Wide(const std::string& s) { return fs::u8path(s).wstring(); }

std::wstring CommandLine(const std::vector<std::string>& args) {
  std::wstring line;
  for (const std::string& a : args) {
    if (!line.empty()) line += L' ';
    tramelka::test::QuoteArgument(Wide(a), line);
  }
  return line;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

bool UnderWine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// What a console shows after the program ran on it, in the folder `dir`: the exit status
// and the rows down to the last that holds text. The program runs on a new console under
// console-screen; under wine that one starts on a desktop of its own with the null display
// driver (explorer /desktop=name,size,driver), so that no X server is needed.
struct Screen {
  int status = -1;
  std::vector<std::string> rows;
};
// `escapeMode`: the console's escape processing is on before the program starts.
Screen RunOnConsole(const std::string& name, const std::vector<std::string>& args, const fs::path& dir,
                    bool escapeMode = false) {
  const fs::path out = dir / "screen.txt";
  std::vector<std::string> command{TRAMELKA_CONSOLE_SCREEN_PATH};
  if (escapeMode) command.push_back("--escape-mode");
  command.insert(command.end(), {Utf8(out), Utf8(dir), TRAMELKA_CLI_PATH});
  command.insert(command.end(), args.begin(), args.end());
  std::wstring line = CommandLine(command);
  DWORD flags = CREATE_NEW_CONSOLE;
  if (UnderWine()) {
    line = L"explorer.exe /desktop=tramelka-" + Wide(name) + L",800x600,null " + line;
    flags = 0;
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  Screen screen;
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr, &si, &pi)) return screen;
  ::WaitForSingleObject(pi.hProcess, 120000);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  std::vector<std::string> lines = Lines(test::ReadText(out));
  if (lines.empty()) return screen;
  screen.status = std::stoi(lines.front());
  lines.erase(lines.begin());
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  screen.rows = lines;
  return screen;
}

// Runs the program in `dir` with standard output and error on message-mode pipes, where
// each write is one message: what it wrote, one string a write. `closedOut`: standard
// output is a pipe nobody reads.
struct Writes {
  int status = -1;
  std::vector<std::string> out, err;
};
Writes RunOnPipes(const std::vector<std::string>& args, const fs::path& dir, bool closedOut = false) {
  std::vector<std::string> command{TRAMELKA_CLI_PATH};
  command.insert(command.end(), args.begin(), args.end());
  std::wstring line = CommandLine(command);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE readers[2], writers[2];
  for (int i = 0; i < 2; ++i) {
    const std::wstring name = L"\\\\.\\pipe\\tramelka-cli-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                              std::to_wstring(i);
    readers[i] = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                    1, 1 << 16, 1 << 16, 0, nullptr);
    writers[i] = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
  }
  if (closedOut) {
    ::CloseHandle(readers[0]);
    readers[0] = nullptr;
  }
  const HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                  nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = writers[0];
  si.hStdError = writers[1];
  PROCESS_INFORMATION pi{};
  Writes writes;
  const std::wstring program = Wide(TRAMELKA_CLI_PATH);
  const std::wstring folder = dir.wstring();
  const BOOL started =
      ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &si, &pi);
  for (const HANDLE h : {in, writers[0], writers[1]}) ::CloseHandle(h);
  if (started) {
    ::WaitForSingleObject(pi.hProcess, 60000);
    DWORD code = 0;
    if (::GetExitCodeProcess(pi.hProcess, &code)) writes.status = static_cast<int>(code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
  // The outputs are a few KiB, well within the pipes' buffers: all of it is there now.
  for (int i = 0; i < 2; ++i) {
    if (readers[i] == nullptr) continue;
    std::vector<char> buffer(1 << 16);
    for (DWORD n = 0; ::ReadFile(readers[i], buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr);)
      (i == 0 ? writes.out : writes.err).emplace_back(buffer.data(), n);
    ::CloseHandle(readers[i]);
  }
  return writes;
}

TEST_F(windows, takes_and_prints_file_names_in_utf8) {
  // 表 (0x95 0x5C in Shift-JIS, its second byte a backslash) names the folder and files.
  const fs::path dir = dir_;
  const fs::path folder = dir / u8"表";
  fs::create_directories(folder);
  fs::create_directories(dir / "io");
  const std::vector<std::uint8_t> original = test::BmpBuilder{.width = 9, .height = 9}.bytes();
  test::WriteAll(folder / u8"表.bmp", original);
  const std::string file = Utf8(folder / u8"表.bmp"), missing = Utf8(folder / u8"無い.bmp");

  const test::ProgramResult r = test::RunProgram({TRAMELKA_CLI_PATH, "--keep-going", file, missing}, dir / "io");
  EXPECT_EQ(r.status, 1);
  // Byte for byte: UTF-8 and a bare line feed, as on Linux.
  // The Windows build has no catalogues: its texts are English.
  EXPECT_EQ(r.err, "tramelka-cli: cannot open file " + missing + ".\ntramelka-cli: 1 marked, 0 skipped, 1 failed\n");
  EXPECT_TRUE(fs::is_regular_file(folder / u8"表.bak"));
  EXPECT_EQ(fs::file_size(folder / u8"表.bak"), original.size());
}

// Windows leaves wildcards to the program: `*` and `?` in an argument's last part expand
// to the names there, sorted whatever their letter case, after the folder part as typed
// (with either separator); a pattern that matches nothing stays and fails with its name.
// Folders match too, and fail as the file names they are, which shows each match's place.
TEST_F(windows, expands_wildcards_as_windows_programs_do) {
  for (const char* folder : {"pics/B1", "pics/a1", "pics/c22", "pics/c3"}) fs::create_directories(dir_ / folder);
  const std::vector<std::uint8_t> original = test::BmpBuilder{.width = 9, .height = 9}.bytes();
  test::WriteAll(dir_ / "pics" / "p.bmp", original);

  const Writes r = RunOnPipes({"--keep-going", "pics\\?1", "pics/*.bmp", "none*.bmp", "pics\\c2?"}, dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, (std::vector<std::string>{"tramelka-cli: cannot open file pics\\a1.\n",
                                             "tramelka-cli: cannot open file pics\\B1.\n",
                                             "tramelka-cli: cannot open file none*.bmp.\n",
                                             "tramelka-cli: cannot open file pics\\c22.\n",
                                             "tramelka-cli: 1 marked, 0 skipped, 4 failed\n"}));
  EXPECT_EQ(test::ReadAll(dir_ / "pics" / "p.bak"), original);
}

// Windows cannot exchange two names in one step: --restore swaps them through a second
// name of ours, as on FAT under Linux, and a second restore swaps them back; a missing
// file is named as missing, with both names as they were.
TEST_F(windows, restore_swaps_the_file_and_its_backup_and_names_a_missing_file) {
  const fs::path dir = dir_;
  fs::create_directories(dir / "io");
  std::ofstream(dir / u8"表.bmp", std::ios::binary) << "marked";
  std::ofstream(dir / u8"表.bak", std::ios::binary) << "original";
  const std::string file = Utf8(dir / u8"表.bmp"), missing = Utf8(dir / u8"無い.bmp");

  test::ProgramResult r = test::RunProgram({TRAMELKA_CLI_PATH, "--restore", file}, dir / "io");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::ReadText(dir / u8"表.bmp"), "original");
  EXPECT_EQ(test::ReadText(dir / u8"表.bak"), "marked");
  r = test::RunProgram({TRAMELKA_CLI_PATH, "-ra", file}, dir / "io");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::ReadText(dir / u8"表.bmp"), "marked");
  EXPECT_EQ(test::ReadText(dir / u8"表.bak"), "original");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);  // and io

  r = test::RunProgram({TRAMELKA_CLI_PATH, "-r", missing}, dir / "io");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tramelka-cli: file " + missing + " does not exist.\n");
}

// The help offers what this build does, --restore and PNG files included, and the
// README.txt of the zip for the full documentation.
TEST_F(windows, help_offers_restore_and_names_the_readme) {
  fs::create_directories(dir_ / "io");
  const test::ProgramResult r = test::RunProgram({TRAMELKA_CLI_PATH, "--help"}, dir_ / "io");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("Usage: tramelka-cli [OPTION]... FILE...\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\nFull documentation: README.txt beside tramelka-cli.exe (in its zip)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  -r, --restore "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("man "), std::string::npos) << r.out;
#if TRAMELKA_PNG
  EXPECT_NE(r.out.find("\nMarks an 8-pixel grid on each BMP or PNG FILE, in order."), std::string::npos) << r.out;
#endif
}

// Each text goes out in one write: every line on standard error a message of its own, the
// whole help one message. Byte by byte, the Japanese names would come in pieces.
TEST_F(windows, writes_each_line_to_a_pipe_in_one_write) {
  const Writes failures = RunOnPipes({"--keep-going", "無い.bmp", "写真.bmp"}, dir_);
  EXPECT_EQ(failures.status, 1);
  EXPECT_EQ(failures.out, std::vector<std::string>{});
  EXPECT_EQ(failures.err, (std::vector<std::string>{"tramelka-cli: cannot open file 無い.bmp.\n",
                                                    "tramelka-cli: cannot open file 写真.bmp.\n",
                                                    "tramelka-cli: 0 marked, 0 skipped, 2 failed\n"}));

  fs::create_directories(dir_ / "io");
  const test::ProgramResult file = test::RunProgram({TRAMELKA_CLI_PATH, "--help"}, dir_ / "io");
  const Writes help = RunOnPipes({"--help"}, dir_);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, std::vector<std::string>{file.out});
  EXPECT_EQ(help.err, std::vector<std::string>{});
}

// Help that nobody can read is a failure, as on Linux with a full disk.
TEST_F(windows, help_to_a_pipe_nobody_reads_fails) {
  const Writes r = RunOnPipes({"--help"}, dir_, true);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::vector<std::string>{"tramelka-cli: write error: Broken pipe\n"});
}

// What a console shows: the Japanese names as the right characters (one byte a write made
// each a replacement mark under wine), and the help line for line as a file gets it.
TEST_F(windows, a_console_shows_the_right_characters) {
  const Screen failures = RunOnConsole("failures", {"--keep-going", "無い.bmp", "写真.bmp"}, dir_);
  EXPECT_EQ(failures.status, 1);
  EXPECT_EQ(failures.rows, (std::vector<std::string>{"tramelka-cli: cannot open file 無い.bmp.",
                                                     "tramelka-cli: cannot open file 写真.bmp.",
                                                     "tramelka-cli: 0 marked, 0 skipped, 2 failed"}));

  fs::create_directories(dir_ / "io");
  const test::ProgramResult file = test::RunProgram({TRAMELKA_CLI_PATH, "--help"}, dir_ / "io");
  std::vector<std::string> expected = Lines(file.out);
  for (std::string& l : expected) l.erase(l.find_last_not_of(' ') + 1);
  const Screen help = RunOnConsole("help", {"--help"}, dir_);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.rows, expected);
}

// The progress line on a console that shows escapes as characters (wine's takes the VT
// mode and then does so), also where that mode was on before the program started: drawn
// and cleared through the console's own calls, it leaves no escape and no line behind,
// before a message and at the end.
TEST_F(windows, the_progress_line_leaves_a_console_clean) {
  const std::vector<std::uint8_t> picture = test::BmpBuilder{.width = 9, .height = 40}.bytes();
  for (const bool escapeMode : {false, true}) {
    for (const char* name : {"a.bmp", "c.bmp"}) test::WriteAll(dir_ / name, picture);
    const Screen screen = RunOnConsole(escapeMode ? "progress-mode-on" : "progress",
                                       {"--again", "--keep-going", "a.bmp", "b.bmp", "c.bmp"}, dir_, escapeMode);
    EXPECT_EQ(screen.status, 1) << "escape mode on before: " << escapeMode;
    EXPECT_EQ(screen.rows, (std::vector<std::string>{"tramelka-cli: cannot open file b.bmp.",
                                                     "tramelka-cli: 2 marked, 0 skipped, 1 failed"}))
        << "escape mode on before: " << escapeMode;
    EXPECT_EQ(test::ReadAll(dir_ / "c.bak"), picture);
  }
}

TEST_F(windows, carries_a_manifest_that_makes_utf8_the_ansi_code_page) {
  const fs::path exe = fs::u8path(TRAMELKA_CLI_PATH);
  const HMODULE module = ::LoadLibraryExW(exe.wstring().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr) << "no manifest resource";
  const HGLOBAL loaded = ::LoadResource(module, found);
  const std::string manifest(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found));
  ::FreeLibrary(module);
  EXPECT_NE(manifest.find(">UTF-8</activeCodePage>"), std::string::npos) << manifest;
}

}  // namespace
}  // namespace tramelka
