// tramelka-cli: marks the grid on each named BMP file, exactly as the window's run does.

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "grid/ProcessFile.h"
#include "platform/CommandLine.h"
#include "platform/Exceptions.h"
#include "platform/Interrupts.h"

namespace {

constexpr const char* kProgram = "tramelka-cli";

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "Usage: %s [--keep-going] [--quiet] FILE...\n"
               "Marks an 8-pixel grid on each BMP FILE, in order. Each original is kept beside\n"
               "it with the extension .bak; the marked image takes the file's place.\n"
               "\n"
               "  --keep-going  go on with the next file after a failure (exit 1 at the end)\n"
               "  --quiet       no progress display\n"
               "  --help        show this help and exit\n"
               "  --version     show the version and exit\n"
               "\n"
               "Exit status: 0 all files marked, 1 a file failed, 2 usage error.\n",
               kProgram);
}

// "file i of n, rows done" on one terminal line, redrawn when the percentage changes.
class Progress {
 public:
  Progress(bool enabled, std::size_t count) : enabled_(enabled), count_(count) {}
  void Start(std::size_t index, const std::string& path) {
    index_ = index;
    path_ = path;
    height_ = 0;
    shown_ = -1;
  }
  void Height(std::int32_t h) { height_ = h; }
  void Row(std::int32_t row) {
    if (!enabled_ || height_ <= 0) return;
    const int percent = static_cast<int>(static_cast<std::int64_t>(row + 1) * 100 / height_);
    if (percent == shown_) return;
    shown_ = percent;
    std::fprintf(stderr, "\r\033[K[%zu/%zu] %s  %d%%", index_ + 1, count_, path_.c_str(), percent);
  }
  void Clear() {
    if (enabled_ && shown_ >= 0) std::fputs("\r\033[K", stderr);
    shown_ = -1;
  }

 private:
  bool enabled_;
  std::size_t count_;
  std::size_t index_ = 0;
  std::string path_;
  std::int32_t height_ = 0;
  int shown_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  tramelka::PrepareCommandLineProcess();
  const std::vector<std::string> args = tramelka::CommandLineArguments(argc, argv);
  // Ctrl+C and the like remove the file being written and end with 128 + the signal.
  tramelka::InstallInterruptCleanup();

  bool keepGoing = false;
  bool quiet = false;
  std::vector<std::string> files;
  bool optionsDone = false;
  for (const std::string& a : args) {
    const std::string_view arg = a;
    if (!optionsDone && arg == "--") {
      optionsDone = true;
    } else if (!optionsDone && arg == "--keep-going") {
      keepGoing = true;
    } else if (!optionsDone && arg == "--quiet") {
      quiet = true;
    } else if (!optionsDone && arg == "--help") {
      PrintUsage(stdout);
      return 0;
    } else if (!optionsDone && arg == "--version") {
      std::printf("%s %s\n", kProgram, TRAMELKA_VERSION);
      return 0;
    } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "%s: unknown option '%s'\n", kProgram, a.c_str());
      PrintUsage(stderr);
      return 2;
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.empty()) {
    std::fprintf(stderr, "%s: no FILE given\n", kProgram);
    PrintUsage(stderr);
    return 2;
  }

  Progress progress(!quiet && tramelka::ProgressTerminal(), files.size());
  int status = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    progress.Start(i, files[i]);
    std::string failure;
    try {
      tramelka::ProcessFile(
          files[i], [&](std::int32_t h) { progress.Height(h); },
          [&](std::int32_t row) { progress.Row(row); });
    } catch (const tramelka::EAbort&) {
      failure.clear();
    } catch (const tramelka::Exception& e) {
      failure = tramelka::ErrorDisplayText(e.Message());
    } catch (const std::bad_alloc&) {
      failure = tramelka::ErrorDisplayText(tramelka::msg::kOutOfMemory);
    }
    progress.Clear();
    if (!failure.empty()) {
      std::fprintf(stderr, "%s: %s\n", kProgram, failure.c_str());
      status = 1;
      if (!keepGoing) break;
    }
  }
  return status;
}
