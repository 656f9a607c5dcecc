#pragma once
// One argument of a Windows command line, quoted so that CommandLineToArgvW (and the C
// runtime's start-up) gives it back unchanged: backslashes double only where a quote
// follows them.

#include <string>

namespace tramelka::test {

inline void QuoteArgument(const std::wstring& arg, std::wstring& line) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t slashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    line.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    line += c;
  }
  line.append(slashes * 2, L'\\');
  line += L'"';
}

}  // namespace tramelka::test
