// The command-line process on POSIX systems.

#include "platform/CommandLine.h"

#include <unistd.h>

#include <csignal>

namespace tramelka {

// With SIGXFSZ ignored, a write past the file size limit fails with EFBIG instead of killing the
// process, so callers can handle the error.
void PrepareCommandLineProcess() { std::signal(SIGXFSZ, SIG_IGN); }

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

bool ProgressTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace tramelka
