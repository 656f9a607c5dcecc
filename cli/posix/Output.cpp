// Standard output and error on POSIX systems, through the C library: standard error is
// unbuffered there, and a text goes out in one write.

#include "cli/Output.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "cli/Catalogue.h"

namespace tramelka::cli {

void Write(Stream to, std::string_view utf8) {
  const std::string text = ForTerminal(utf8);
  std::FILE* stream = to == Stream::Out ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), stream);
  if (to == Stream::Err) std::fflush(stream);
}

void RedrawLine(Stream to, std::string_view utf8) { Write(to, "\r\033[K" + std::string(utf8)); }

int FinishOutput() {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) return errno != 0 ? errno : EIO;
  return 0;
}

}  // namespace tramelka::cli
