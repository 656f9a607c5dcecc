// The command-line process on POSIX systems.

#include "cli/CommandLine.h"
#include "cli/Usage.h"

#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <cwchar>

namespace tramelka {

// The documentation is the manual page.
#if TRAMELKA_PNG
const cli::UsageFacts cli::kUsageFacts{.manualPage = true, .png = true};
#else
const cli::UsageFacts cli::kUsageFacts{.manualPage = true};
#endif

// Nothing to do here: standard output and error already write bytes as they are.
void PrepareCommandLineProcess() {}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return args;
}

bool ProgressTerminal() { return ::isatty(STDERR_FILENO) == 1; }

// From the C library's Unicode tables (the C.UTF-8 locale is built into glibc, whatever
// locale the user runs in).
int CharacterColumns(char32_t cp) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 == locale_t{}) return 1;
  const locale_t previous = ::uselocale(utf8);
  const int w = ::wcwidth(static_cast<wchar_t>(cp));
  ::uselocale(previous);
  return w < 0 ? 1 : w;
}

std::size_t ErrorTerminalColumns() {
  struct winsize ws;
  std::memset(&ws, 0, sizeof ws);
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

}  // namespace tramelka
