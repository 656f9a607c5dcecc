// Standard output and error on Windows. The C runtime's standard error is unbuffered and
// hands a console one byte per call: the console then decodes each byte of a UTF-8
// character on its own (wine's shows each Japanese character as replacement marks, and
// Windows' may too when a character falls across two calls). Here each text goes out in
// one call: UTF-16 to a console, which then needs no code page, the UTF-8 bytes as they
// are to anything else.

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "cli/Output.h"
#include "cli/win/Console.h"

namespace tramelka::cli {

namespace {

int gOutputError = 0;  // the first failure on standard output, as an errno value

// The console whose escape processing is on, and the mode it had before: the mode is the
// console's, shared with the shell that started us, and given back at exit.
HANDLE gEscapesConsole = nullptr;
DWORD gSavedMode = 0;
// Whether the console processes escapes, as UseConsoleEscapes saw: its mode alone does not
// say so (wine's takes the flag and shows the escapes).
bool gEscapesWork = false;

void GiveModeBack() {
  if (gEscapesConsole != nullptr) ::SetConsoleMode(gEscapesConsole, gSavedMode);
}

// UTF-16 for a console; a byte that is no UTF-8 (a system's text in some other code page)
// shows as U+FFFD rather than losing the line.
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
  return wide;
}

int ErrnoFrom(DWORD error) {
  switch (error) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    default:
      return EIO;
  }
}

// True when the whole text went out.
bool WriteAll(HANDLE handle, std::string_view utf8) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;  // no such stream: nothing to tell
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    const std::wstring wide = Wide(utf8);
    for (std::size_t at = 0; at < wide.size();) {
      DWORD written = 0;
      if (!::WriteConsoleW(handle, wide.data() + at, static_cast<DWORD>(wide.size() - at), &written, nullptr) ||
          written == 0)
        return false;
      at += written;
    }
    return true;
  }
  // A pipe or a file takes the whole text in the one call; the loop is for the rare
  // device that takes less.
  for (std::size_t at = 0; at < utf8.size();) {
    DWORD written = 0;
    if (!::WriteFile(handle, utf8.data() + at, static_cast<DWORD>(utf8.size() - at), &written, nullptr) ||
        written == 0)
      return false;
    at += written;
  }
  return true;
}

}  // namespace

bool UseConsoleEscapes(HANDLE console) {
  DWORD mode = 0;
  if (!::GetConsoleMode(console, &mode)) return false;
  const bool wasOn = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  if (!wasOn && !::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) return false;
  CONSOLE_SCREEN_BUFFER_INFO before{}, after{};
  DWORD written = 0;
  if (!::GetConsoleScreenBufferInfo(console, &before) || !::WriteConsoleW(console, L"\x1b[K", 3, &written, nullptr) ||
      !::GetConsoleScreenBufferInfo(console, &after)) {
    if (!wasOn) ::SetConsoleMode(console, mode);
    return false;
  }
  const COORD at = before.dwCursorPosition;
  if (after.dwCursorPosition.X == at.X && after.dwCursorPosition.Y == at.Y) {
    gEscapesWork = true;
    if (!wasOn && gEscapesConsole == nullptr) {
      gEscapesConsole = console;
      gSavedMode = mode;
      std::atexit(GiveModeBack);
    }
    return true;
  }
  // Shown as characters: they go, and the cursor goes back.
  ::FillConsoleOutputCharacterW(console, L' ', 3, at, &written);
  ::SetConsoleCursorPosition(console, at);
  if (!wasOn) ::SetConsoleMode(console, mode);
  return false;
}

void RedrawLine(Stream to, std::string_view utf8) {
  const HANDLE handle = ::GetStdHandle(to == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (gEscapesWork || !::GetConsoleMode(handle, &mode) || !::GetConsoleScreenBufferInfo(handle, &info)) {
    Write(to, "\r\033[K" + std::string(utf8));
    return;
  }
  const COORD start{0, info.dwCursorPosition.Y};
  DWORD done = 0;
  ::FillConsoleOutputCharacterW(handle, L' ', static_cast<DWORD>(info.dwSize.X), start, &done);
  ::FillConsoleOutputAttribute(handle, info.wAttributes, static_cast<DWORD>(info.dwSize.X), start, &done);
  ::SetConsoleCursorPosition(handle, start);
  if (!utf8.empty()) Write(to, utf8);
}

void Write(Stream to, std::string_view utf8) {
  const HANDLE handle = ::GetStdHandle(to == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (!WriteAll(handle, utf8) && to == Stream::Out && gOutputError == 0) gOutputError = ErrnoFrom(::GetLastError());
}

// Nothing is held back: each text went out as it was written.
int FinishOutput() { return gOutputError; }

}  // namespace tramelka::cli
