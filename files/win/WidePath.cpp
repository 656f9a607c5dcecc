#include "files/win/WidePath.h"

#include <windows.h>

#include <cerrno>

#include "files/win/Utf16.h"

namespace tramelka {

namespace {

constexpr std::size_t kMostWin32Takes = 32767;

bool StartsWith(const std::wstring& s, std::wstring_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// GetFullPathNameW into a string sized by its own first answer.
bool FullPath(const std::wstring& path, std::wstring& out) {
  DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  for (int tries = 0; n != 0 && tries < 3; ++tries) {
    out.assign(n, L'\0');
    const DWORD got = ::GetFullPathNameW(path.c_str(), n, out.data(), nullptr);
    if (got < n) {
      out.resize(got);
      return got != 0;
    }
    n = got;  // the current folder changed in between: again, with the new size
  }
  errno = ENOENT;
  return false;
}

}  // namespace

bool WidePath(const std::wstring& path, std::wstring& out) {
  // Already in a form Win32 passes through ("\\?\", and "\\.\" for a device): as given.
  // An empty path, which names no file, is left for the call to refuse.
  if (path.empty() || StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\")) {
    out = path;
    return true;
  }
  if (path.size() > kMostWin32Takes) {
    errno = ENAMETOOLONG;
    return false;
  }
  // Short as given and short once absolute: as given. (A relative path is long where the
  // folder it is taken from is.) Where a short path cannot be made absolute, the call is
  // given it as it is, and answers for it.
  std::wstring full;
  const bool made = FullPath(path, full);
  if (path.size() < kLongPathFrom && (!made || full.size() < kLongPathFrom)) {
    out = path;
    return true;
  }
  if (!made) return false;
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) {
    out = std::move(full);  // a device name, which a long path can end in
  } else if (StartsWith(full, L"\\\\")) {
    out = L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\x
  } else {
    out = L"\\\\?\\" + full;  // C:\x
  }
  if (out.size() > kMostWin32Takes) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

bool WidePath(std::string_view utf8, std::wstring& out) {
  std::wstring w;
  if (!Utf16FromUtf8(utf8, w)) return false;
  return WidePath(w, out);
}

}  // namespace tramelka
