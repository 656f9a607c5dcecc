/*
 * Joins the UTF-8 arguments into one quoted UTF-16 command line, starts the program with input
 * from NUL and output on two files, and waits before reading them back. The handles are made
 * inheritable first, because the child gets its standard streams by inheritance.
 */
#include <windows.h>

#include "support/QuoteArgument.h"
#include "support/RunProgram.h"
#include "support/Scratch.h"

namespace tramelka::test {

namespace {

std::wstring Wide(const std::string& s) {
  // MultiByteToWideChar fails on a length of 0, so empty text returns early.
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// The TRUE marks the handle inheritable; without it the child could not use it.
HANDLE Inheritable(const std::filesystem::path& p, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return ::CreateFileW(p.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}


}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& args, const std::filesystem::path& ioDir,
                         const std::string& stdoutTo) {
  std::wstring line;
  // An empty argument still adds a pair of quotes: a, nothing and b c become a "" "b c".
  for (const std::string& a : args) {
    if (!line.empty()) line += L' ';
    tramelka::test::QuoteArgument(Wide(a), line);
  }
  const auto outPath = stdoutTo.empty() ? ioDir / "stdout.txt" : std::filesystem::u8path(stdoutTo);
  const auto errPath = ioDir / "stderr.txt";
  const HANDLE in = Inheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  const HANDLE out = Inheritable(outPath, GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE err = Inheritable(errPath, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  ProgramResult r;
  const std::wstring program = Wide(args.at(0));
  // CreateProcessW may write into the command line, so it gets the string's own buffer.
  const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                        &si, &pi);
  ::CloseHandle(in);
  ::CloseHandle(out);
  ::CloseHandle(err);
  if (!started) return r;
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 0;
  // Codes above 0x7FFFFFFF turn negative: 0xC0000005 becomes -1073741819.
  if (::GetExitCodeProcess(pi.hProcess, &code)) r.status = static_cast<int>(code);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  if (stdoutTo.empty()) r.out = ReadText(outPath);
  r.err = ReadText(errPath);
  return r;
}

}  // namespace tramelka::test
