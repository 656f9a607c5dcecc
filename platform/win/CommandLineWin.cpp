// The command-line process on Windows.

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>

#include "platform/CommandLine.h"

namespace tramelka {

namespace {

// The console's output code page and mode are shared with the shell that started us;
// both are given back at exit.
UINT gSavedOutputCp = 0;
HANDLE gVtConsole = nullptr;
DWORD gSavedMode = 0;

void Restore() {
  if (gSavedOutputCp != 0) ::SetConsoleOutputCP(gSavedOutputCp);
  if (gVtConsole != nullptr) ::SetConsoleMode(gVtConsole, gSavedMode);
}

std::string Utf8(const wchar_t* w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), n, nullptr, nullptr);
  out.pop_back();  // the terminating zero
  return out;
}

}  // namespace

void PrepareCommandLineProcess() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  const UINT cp = ::GetConsoleOutputCP();
  if (cp != 0 && cp != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) gSavedOutputCp = cp;
  std::atexit(Restore);
}

std::vector<std::string> CommandLineArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(Utf8(wide[i]));
  ::LocalFree(wide);
  return args;
}

bool ProgressTerminal() {
  // GetConsoleMode succeeds only for a console; _isatty would also say yes to NUL.
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == nullptr || err == INVALID_HANDLE_VALUE || !::GetConsoleMode(err, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  if (!::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  if (gVtConsole == nullptr) {
    gVtConsole = err;
    gSavedMode = mode;
  }
  return true;
}

}  // namespace tramelka
