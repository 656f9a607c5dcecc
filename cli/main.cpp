// SPDX-License-Identifier: MIT
// tramelka-cli: marks the grid on each named BMP file, exactly as the window's run does,
// or with --restore puts each file's backup back. A file done already (by an earlier run
// that a failure or a kill cut short) is skipped, so that the same command can be run
// again to finish the job.

#include <getopt.h>

#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "cli/Catalogue.h"
#include "cli/Messages.h"
#include "cli/Output.h"
#include "cli/Progress.h"
#include "cli/TerminalText.h"
#include "cli/Usage.h"
#include "job/AlreadyMarked.h"
#include "job/BatchRun.h"
#include "job/PipelinedBatch.h"
#include "job/ProcessFile.h"
#include "job/RestoreFile.h"
#include "cli/CommandLine.h"
#include "core/Exceptions.h"
#include "files/Interrupts.h"

namespace {

using tramelka::cli::Fill;
using tramelka::cli::Translate;

constexpr const char* kProgram = "tramelka-cli";

using tramelka::cli::Stream;
using tramelka::cli::Write;

void PrintUsage() { Write(Stream::Out, tramelka::cli::UsageText(kProgram, tramelka::cli::kUsageFacts, Translate)); }

void PrintVersion() {
  Write(Stream::Out, std::string(kProgram) + " " + TRAMELKA_VERSION + "\nCopyright (C) 2026 The Tramelka authors\n" +
                    Translate(N_("License MIT <https://spdx.org/licenses/MIT.html>.\n"
                                 "This is free software: you are free to change and redistribute it.\n"
                                 "There is NO WARRANTY, to the extent permitted by law.\n")));
}

// One line on standard error, after the program's name.
void SayLine(const std::string& utf8) { Write(Stream::Err, std::string(kProgram) + ": " + utf8 + "\n"); }

// --help and --version are the only output on standard output; one that cannot be
// written (a full disk, a closed pipe) is a failure, not a silent success.
int FinishStdout() {
  if (const int error = tramelka::cli::FinishOutput(); error != 0) {
    // strerror speaks the locale's encoding; the line is put together in UTF-8.
    SayLine(Fill(Translate(N_("write error: %s")), {tramelka::cli::FromTerminal(std::strerror(error))}));
    return 1;
  }
  return 0;
}

int UsageError(const std::string& line) {
  if (!line.empty()) SayLine(line);
  Write(Stream::Err, Fill(Translate(N_("Try '%s --help' for more information.")), {kProgram}) + "\n");
  return 2;
}

// The failure line: the message with the file in front of it, unless the message already
// holds the file's name (as "cannot open file photo.bmp" does).
std::string FailureLine(const std::string& file, const tramelka::cli::ErrorLine& error) {
  const bool named = !error.path.empty() && error.path == file;
  return tramelka::cli::EscapeControls(named ? error.text : tramelka::cli::FromTerminal(file) + ": " + error.text);
}

// What getopt_long found wrong: `letter` is optopt (0 for an unknown long option), `arg`
// the argument it last stepped past.
std::string OptionError(const std::string& arg, int letter, const option* longOptions) {
  if (letter == 0) return Fill(Translate(N_("unrecognized option '%s'")), {arg});
  if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos)
    for (const option* o = longOptions; o->name != nullptr; ++o)
      if (o->val == letter) return Fill(Translate(N_("option '--%s' doesn't allow an argument")), {o->name});
  return Fill(Translate(N_("invalid option -- '%s'")), {std::string(1, static_cast<char>(letter))});
}

// The run over the named files, as the window's (job/BatchRun.h): marking pipelined
// (job/PipelinedBatch.h), restoring one file at a time. What this program adds is the
// skip of a file done already, the progress line, the failure lines and --keep-going.
class Run final : public tramelka::BatchList {
 public:
  Run(const std::vector<std::string>& files, tramelka::cli::Progress& progress, bool restore, bool quiet,
      bool keepGoing)
      : files_(files), progress_(progress), restore_(restore), quiet_(quiet), keepGoing_(keepGoing) {}
  std::size_t done = 0, skipped = 0, failed = 0;

 private:
  std::size_t Count() override { return files_.size(); }
  std::string Path(std::size_t i) override { return files_[i]; }
  // The progress line follows file `i` from here (in a pipelined run: the file being
  // read, marked and written, ahead of the ones being put in place).
  Notifications Preparing(std::size_t i) override {
    if (restore_) return {};
    progress_.Start(i, tramelka::cli::FromTerminal(files_[i]));
    return {[&](std::int32_t h) { progress_.Height(h); }, [&](std::int32_t row) { progress_.Row(row); },
            [&](std::uint64_t written, std::uint64_t total) { progress_.Written(written, total); }};
  }
  // A file an earlier run reached is left as it is: marking it again would put the
  // once-marked image in the backup, and restoring it again would swap the marked image
  // back.
  void Skipped(std::size_t i) override {
    ++skipped;
    if (!quiet_)
      progress_.ClearFor([&] {
        SayLine(tramelka::cli::EscapeControls(
            Fill(restore_ ? Translate(N_("%s: restored already, skipped (--again swaps it back)"))
                          : Translate(N_("%s: marked already, skipped (--again marks it again)")),
                 {tramelka::cli::FromTerminal(files_[i])})));
      });
  }
  bool End(std::size_t i, std::exception_ptr error) override {
    tramelka::cli::ErrorLine failure;
    if (error) {
      // What the window's error box would show, in the user's language; an EAbort says nothing.
      failure = tramelka::cli::DescribeError(error);
    } else {
      ++done;
    }
    if (failure.text.empty()) {
      progress_.Clear();
      return true;
    }
    progress_.ClearFor([&] { SayLine(FailureLine(files_[i], failure)); });
    ++failed;
    return keepGoing_;
  }

  const std::vector<std::string>& files_;
  tramelka::cli::Progress& progress_;
  const bool restore_, quiet_, keepGoing_;
};

}  // namespace

int main(int argc, char** argv) {
  tramelka::PrepareCommandLineProcess();
  tramelka::PrepareFileWrites();
  tramelka::cli::OpenCatalogue();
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
      {"restore", no_argument, nullptr, 'r'},    {"again", no_argument, nullptr, 'a'},
      {nullptr, 0, nullptr, 0},
  };
  bool keepGoing = false, quiet = false, restore = false, again = false;
  // The usage errors are said here, in glibc's words, so that every build of the program
  // says them alike (mingw-w64's getopt_long words them otherwise).
  opterr = 0;
  for (int c; (c = ::getopt_long(argc, argv, "hVqkra", kLongOptions, nullptr)) != -1;) {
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
      case 'a':
        again = true;
        break;
      default:
        return UsageError(OptionError(argv[optind - 1], optopt, kLongOptions));
    }
  }
  std::vector<std::string> files(argv + optind, argv + argc);
  if (files.empty()) return UsageError(Translate(N_("missing FILE operand")));

  const bool tty = tramelka::ProgressTerminal();
  const bool showProgress = !quiet && tty && !restore;
  tramelka::cli::Progress progress(Stream::Err, showProgress, files.size(),
                                   [] { return tramelka::ErrorTerminalColumns(); });
  Run run(files, progress, restore, quiet, keepGoing);
  if (restore) {
    // The job itself looks whether a file is marked already, at the file it reads; a
    // restore looks under the folder lock, just before its swap.
    tramelka::RunBatch(run, [again](const std::string& path, const tramelka::BatchList::Notifications&) {
      return tramelka::RestoreFile(path, tramelka::FileSystem::Default(),
                                   again ? tramelka::IfRestored::SwapAgain : tramelka::IfRestored::Skip);
    });
  } else {
    tramelka::RunMarking(run, tramelka::FileSystem::Default(),
                         {.ifMarked = again ? tramelka::IfMarked::MarkAgain : tramelka::IfMarked::Skip});
  }
  const std::size_t done = run.done, skipped = run.skipped, failed = run.failed;
  if (files.size() > 1 && (skipped > 0 || failed > 0) && !quiet)
    SayLine(Fill(restore ? Translate(N_("%s restored, %s skipped, %s failed"))
                         : Translate(N_("%s marked, %s skipped, %s failed")),
                 {std::to_string(done), std::to_string(skipped), std::to_string(failed)}));
  return failed > 0 ? 1 : 0;
}
