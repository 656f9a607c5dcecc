// SPDX-License-Identifier: MIT
// tramelka-cli: marks the grid on each named BMP file, exactly as the window's run does,
// or with --restore puts each file's backup back.

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cli/Progress.h"
#include "cli/TerminalText.h"
#include "grid/ProcessFile.h"
#include "grid/RestoreFile.h"
#include "platform/CommandLine.h"
#include "platform/Exceptions.h"
#include "platform/Interrupts.h"

namespace {

constexpr const char* kProgram = "tramelka-cli";

void PrintUsage() {
  std::printf(
      "Usage: %s [OPTION]... FILE...\n"
      "Marks an 8-pixel grid on each BMP FILE, in order. Each original is kept beside it\n"
      "under the backup name (photo.bmp -> photo.bak); the marked image takes its place.\n"
      "\n"
      "  -k, --keep-going  go on with the next file after a failure (exit 1 at the end)\n"
      "  -q, --quiet       no progress display\n"
      "  -r, --restore     put each FILE's backup back: the file and its backup swap\n"
      "                    names in one step, so a second --restore swaps them again\n"
      "  -h, --help        show this help and exit\n"
      "  -V, --version     show the version and the licence, and exit\n"
      "\n"
      "One backup generation is kept: marking a file twice leaves the once-marked image\n"
      "as the backup. Files that differ only in extension share one backup name.\n"
      "\n"
      "Exit status: 0 every file done, 1 a file failed, 2 usage error.\n"
      "Full documentation: man tramelka-cli\n",
      kProgram);
}

void PrintVersion() {
  std::printf(
      "%s %s\n"
      "Copyright (C) 2026 The Tramelka authors\n"
      "License MIT <https://spdx.org/licenses/MIT.html>.\n"
      "This is free software: you are free to change and redistribute it.\n"
      "There is NO WARRANTY, to the extent permitted by law.\n",
      kProgram, TRAMELKA_VERSION);
}

// --help and --version are the only output on standard output; one that cannot be
// written (a full disk, a closed pipe) is a failure, not a silent success.
int FinishStdout() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    const int error = errno;
    std::fprintf(stderr, "%s: write error: %s\n", kProgram, std::strerror(error));
    return 1;
  }
  return 0;
}

int UsageError(const std::string& line) {
  if (!line.empty()) std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
  std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
  return 2;
}

// The failure line: the message with the file in front of it, unless the message already
// holds the file's name (as "ファイル photo.bmp は開けません" does).
std::string FailureLine(const std::string& file, const std::string& message) {
  const std::string text = tramelka::ErrorDisplayText(message);
  const bool named = text.find(" " + file + " ") != std::string::npos;
  return std::string(kProgram) + ": " + tramelka::cli::EscapeControls(named ? text : file + ": " + text);
}

// What getopt_long found wrong: `letter` is optopt (0 for an unknown long option), `arg`
// the argument it last stepped past.
std::string OptionError(const std::string& arg, int letter, const option* longOptions) {
  if (letter == 0) return "unrecognized option '" + arg + "'";
  if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos)
    for (const option* o = longOptions; o->name != nullptr; ++o)
      if (o->val == letter) return std::string("option '--") + o->name + "' doesn't allow an argument";
  return std::string("invalid option -- '") + static_cast<char>(letter) + "'";
}

}  // namespace

int main(int argc, char** argv) {
  tramelka::PrepareCommandLineProcess();
  // Ctrl+C and the like remove the file being written and end with 128 + the signal.
  tramelka::InstallInterruptCleanup();

  // The arguments in UTF-8 (on Windows converted from the UTF-16 command line), in an
  // argv of our own for getopt_long.
  std::vector<std::string> args = tramelka::CommandLineArguments(argc, argv);
  static char programName[] = "tramelka-cli";
  std::vector<char*> utf8Argv{programName};
  for (std::string& a : args) utf8Argv.push_back(a.data());
  utf8Argv.push_back(nullptr);
  argc = static_cast<int>(utf8Argv.size() - 1);
  argv = utf8Argv.data();
  static const option kLongOptions[] = {
      {"help", no_argument, nullptr, 'h'},       {"version", no_argument, nullptr, 'V'},
      {"quiet", no_argument, nullptr, 'q'},      {"keep-going", no_argument, nullptr, 'k'},
      {"restore", no_argument, nullptr, 'r'},    {nullptr, 0, nullptr, 0},
  };
  bool keepGoing = false, quiet = false, restore = false;
  // The usage errors are said here, in glibc's words, so that every build of the program
  // says them alike (mingw-w64's getopt_long words them otherwise).
  opterr = 0;
  for (int c; (c = ::getopt_long(argc, argv, "hVqkr", kLongOptions, nullptr)) != -1;) {
    switch (c) {
      case 'h':
        PrintUsage();
        return FinishStdout();
      case 'V':
        PrintVersion();
        return FinishStdout();
      case 'q':
        quiet = true;
        break;
      case 'k':
        keepGoing = true;
        break;
      case 'r':
        restore = true;
        break;
      default:
        return UsageError(OptionError(argv[optind - 1], optopt, kLongOptions));
    }
  }
  std::vector<std::string> files(argv + optind, argv + argc);
  if (files.empty()) return UsageError("missing FILE operand");

  const bool tty = tramelka::ProgressTerminal();
  tramelka::cli::Progress progress(stderr, !quiet && tty && !restore, files.size(),
                                   [] { return tramelka::ErrorTerminalColumns(); });
  int status = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    progress.Start(i, files[i]);
    std::string failure;
    try {
      if (restore) {
        tramelka::RestoreFile(files[i]);
      } else {
        tramelka::ProcessFile(
            files[i], [&](std::int32_t h) { progress.Height(h); },
            [&](std::int32_t row) { progress.Row(row); }, tramelka::FileSystem::Default(),
            [&](std::uint64_t done, std::uint64_t total) { progress.Written(done, total); });
      }
    } catch (...) {
      // The message the window's error box would show; an EAbort says nothing.
      const std::exception_ptr error = std::current_exception();
      if (!tramelka::IsAbort(error)) failure = tramelka::ErrorMessage(error);
    }
    progress.Clear();
    if (!failure.empty()) {
      std::fprintf(stderr, "%s\n", FailureLine(files[i], failure).c_str());
      status = 1;
      if (!keepGoing) break;
    }
  }
  return status;
}
