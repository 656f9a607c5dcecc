// The command-line process on Windows.

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/CommandLine.h"
#include "cli/Usage.h"
#include "cli/win/Console.h"
#include "files/win/Utf16.h"
#include "files/win/WidePath.h"

namespace tramelka {

namespace {

// Where the last part of a path starts: after its last separator, or after a drive's colon.
std::size_t NameStart(const std::wstring& path) {
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator != std::wstring::npos) return separator + 1;
  return path.size() >= 2 && path[1] == L':' ? 2 : 0;
}

// On Windows a program gets its command line as typed and expands wildcards itself, as the
// C runtime's setargv does for the programs that ask it to: `*` and `?` in the last part of
// an argument (never in its folders, so that "\\?\" stays a prefix) stand for the names of
// that folder that match, folders and hidden files included but not "." and "..", each
// after the argument's folder part as it was typed. They come sorted by name, letter case
// aside, as NTFS lists a folder (other file systems, and wine, list in no set order). A
// pattern that matches nothing stays as it is, so that the run names it.
std::vector<std::wstring> Expanded(const std::wstring& arg) {
  const std::size_t nameAt = NameStart(arg);
  if (arg.find_first_of(L"*?", nameAt) == std::wstring::npos) return {arg};
  std::wstring pattern;
  if (!WidePath(arg, pattern)) return {arg};
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return {arg};
  std::vector<std::wstring> names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  if (names.empty()) return {arg};
  std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
    const int order = ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE);
    return order != CSTR_EQUAL ? order == CSTR_LESS_THAN : a < b;
  });
  const std::wstring folder = arg.substr(0, nameAt);
  for (std::wstring& name : names) name.insert(0, folder);
  return names;
}

}  // namespace

// The zip brings a README.txt.
#if TRAMELKA_PNG
const cli::UsageFacts cli::kUsageFacts{.manualPage = false, .png = true};
#else
const cli::UsageFacts cli::kUsageFacts{.manualPage = false};
#endif

// The program's texts go to the console as UTF-16 (cli/win/Output.cpp), which needs no
// console code page; the C runtime's streams are made binary all the same, so that
// nothing written through them would get "\r\n" for "\n".
void PrepareCommandLineProcess() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

std::vector<std::string> CommandLineArguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) {
    for (const std::wstring& arg : Expanded(wide[i])) args.push_back(Utf8FromUtf16(arg));
  }
  ::LocalFree(wide);
  return args;
}

bool ProgressTerminal() {
  // GetConsoleMode succeeds only for a console; _isatty would also say yes to NUL.
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == nullptr || err == INVALID_HANDLE_VALUE || !::GetConsoleMode(err, &mode)) return false;
  cli::UseConsoleEscapes(err);
  return true;
}

// From Windows' character types: combining marks take no column; ideographs, kana and
// fullwidth forms take two, as do Hangul syllables and jamo, which the types do not mark.
int CharacterColumns(char32_t cp) {
  if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0xAC00 && cp <= 0xD7A3)) return 2;
  wchar_t units[2];
  int n = 1;
  if (cp >= 0x10000) {
    units[0] = static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    n = 2;
  } else {
    units[0] = static_cast<wchar_t>(cp);
  }
  WORD types[2] = {};
  if (!::GetStringTypeW(CT_CTYPE3, units, n, types)) return 1;
  const WORD t = types[0];
  if ((t & C3_NONSPACING) != 0) return 0;
  if ((t & C3_HALFWIDTH) != 0) return 1;
  if ((t & (C3_FULLWIDTH | C3_IDEOGRAPH | C3_HIRAGANA | C3_KATAKANA)) != 0) return 2;
  return 1;
}

std::size_t ErrorTerminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 80;
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  return columns > 0 ? static_cast<std::size_t>(columns) : 80;
}

}  // namespace tramelka
