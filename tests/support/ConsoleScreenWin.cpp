// console-screen [--escape-mode] OUT DIR PROGRAM [ARG...]: runs PROGRAM in the folder DIR
// with standard output and error on this process's console (its escape processing turned
// on first with --escape-mode, as a program that did not give it back leaves it), then
// writes to the file OUT what the console shows: the exit status on the first line, then each row of the screen buffer
// down to the cursor's, UTF-8, without the blanks that fill a row. Start it with a console
// of its own (CREATE_NEW_CONSOLE; under wine, from explorer /desktop=...,null, which needs
// no display).

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

#include "support/QuoteArgument.h"

namespace {

std::string Utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

HANDLE OpenConsole(const wchar_t* name) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                       nullptr);
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  const bool escapeMode = argc > 1 && std::wstring(argv[1]) == L"--escape-mode";
  if (escapeMode) {
    ++argv;
    --argc;
  }
  if (argv == nullptr || argc < 4) return 2;
  // A console of its own, whatever it was given (wine hands a program that explorer
  // starts the console of the shell that started explorer, if any).
  ::FreeConsole();
  if (!::AllocConsole()) return 3;
  const HANDLE in = OpenConsole(L"CONIN$"), out = OpenConsole(L"CONOUT$");
  if (out == INVALID_HANDLE_VALUE) return 3;
  // Wider than any line the tests expect, so that no line wraps.
  ::SetConsoleScreenBufferSize(out, COORD{200, 300});
  DWORD mode = 0;
  if (escapeMode && (!::GetConsoleMode(out, &mode) || !::SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)))
    return 3;

  std::wstring line;
  for (int i = 3; i < argc; ++i) {
    if (!line.empty()) line += L' ';
    tramelka::test::QuoteArgument(argv[i], line);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = out;
  PROCESS_INFORMATION pi{};
  DWORD status = 0xFFFFFFFF;
  if (::CreateProcessW(argv[3], line.data(), nullptr, nullptr, TRUE, 0, nullptr, argv[2], &si, &pi)) {
    ::WaitForSingleObject(pi.hProcess, 60000);
    ::GetExitCodeProcess(pi.hProcess, &status);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }

  std::string screen = std::to_string(static_cast<int>(status)) + "\n";
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ::GetConsoleScreenBufferInfo(out, &info);
  for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
    std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(out, row.data(), info.dwSize.X, COORD{0, y}, &read);
    row.resize(read);
    row.erase(row.find_last_not_of(L' ') + 1);
    screen += Utf8(row) + "\n";
  }
  FILE* f = ::_wfopen(argv[1], L"wb");
  if (f == nullptr) return 4;
  std::fwrite(screen.data(), 1, screen.size(), f);
  std::fclose(f);
  return 0;
}
