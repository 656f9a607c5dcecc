/*
 * Splits the command line by the system's quoting rules and turns each argument after the
 * program's name into a full UTF-8 path.
 */
#include "ui/win/CommandLine.h"

#include <windows.h>
#include <shellapi.h>

#include "ui/win/Application.h"

namespace tramelka::win {

std::vector<std::string> StartFiles(const wchar_t* commandLine) {
  std::vector<std::string> files;
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(commandLine, &count);
  if (args == nullptr) {
    return files;
  }
  for (int i = 1; i < count; ++i) {
    std::wstring full(MAX_PATH, L'\0');
    DWORD n = ::GetFullPathNameW(args[i], static_cast<DWORD>(full.size()), full.data(), nullptr);
    // Too small a buffer returns the size needed, terminator included; success returns the length
    // without it, so only n below the size is a result.
    if (n >= full.size()) {
      full.resize(n);
      n = ::GetFullPathNameW(args[i], static_cast<DWORD>(full.size()), full.data(), nullptr);
    }
    // A name GetFullPathNameW cannot make full is listed as given, and fails in its run.
    full.resize(n > 0 && n < full.size() ? n : 0);
    files.push_back(Narrow(full.empty() ? std::wstring(args[i]) : full));
  }
  ::LocalFree(args);
  return files;
}

}  // namespace tramelka::win
