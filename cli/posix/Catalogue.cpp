// The catalogue and the terminal's encoding on POSIX systems: gettext and iconv from the C
// library.

#include "cli/Catalogue.h"

#include <iconv.h>
#include <langinfo.h>
#include <libintl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tramelka::cli {

namespace {

constexpr const char* kDomain = "tramelka-cli";

// The catalogue folder: share/locale reached from the program's own folder, so that the
// build tree finds the catalogues it has just made; else where they are installed.
std::string CatalogueFolder() {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const std::filesystem::path beside = program.parent_path() / TRAMELKA_LOCALEDIR_FROM_BINDIR;
    if (std::filesystem::is_directory(beside, ec)) return beside.lexically_normal().string();
  }
  return TRAMELKA_LOCALEDIR;
}

// The locale's encoding, when lines must be converted to it; empty when they go out as
// they are.
const std::string& TerminalCodeset() {
  static const std::string codeset = [] {
    const std::string c = ::nl_langinfo(CODESET);
    // glibc names plain ASCII, the C locale's, ANSI_X3.4-1968.
    if (c == "UTF-8" || c == "ANSI_X3.4-1968" || c == "ASCII") return std::string();
    return c;
  }();
  return codeset;
}

// The bytes of a well-formed UTF-8 sequence that begins with `lead`, else 1.
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF5) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

// `text` converted with `cd` into `out`; what cannot be converted becomes `replacement`,
// one for each UTF-8 sequence (or stray byte), or with no replacement ends the conversion
// with false.
bool Convert(iconv_t cd, std::string_view text, std::string& out, const char* replacement) {
  out.clear();
  char buffer[1024];
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  while (true) {
    char* to = buffer;
    std::size_t toLeft = sizeof buffer;
    // A final call with no input writes what a stateful encoding needs to end.
    const std::size_t r = inLeft > 0 ? ::iconv(cd, &in, &inLeft, &to, &toLeft) : ::iconv(cd, nullptr, nullptr, &to, &toLeft);
    const int error = errno;
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    if (r != static_cast<std::size_t>(-1)) {
      if (inLeft == 0 && to == buffer) return true;
      continue;
    }
    if (error == E2BIG) continue;
    if (replacement == nullptr || inLeft == 0) return false;
    // EILSEQ or EINVAL: a character the other side lacks, or a cut sequence.
    const std::size_t skip = std::min(inLeft, SequenceLength(static_cast<unsigned char>(*in)));
    out += replacement;
    in += skip;
    inLeft -= skip;
  }
}

}  // namespace

void OpenCatalogue() {
  std::setlocale(LC_ALL, "");
  ::bindtextdomain(kDomain, CatalogueFolder().c_str());
  // The texts are put together in UTF-8 and converted as a whole line (ForTerminal), with
  // the file names in them.
  ::bind_textdomain_codeset(kDomain, "UTF-8");
  ::textdomain(kDomain);
}

const char* Translate(const char* english) { return ::dgettext(kDomain, english); }

std::string ForTerminal(std::string_view utf8) {
  const std::string& codeset = TerminalCodeset();
  if (codeset.empty()) return std::string(utf8);
  const iconv_t cd = ::iconv_open(codeset.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
  std::string out;
  Convert(cd, utf8, out, "?");
  ::iconv_close(cd);
  return out;
}

std::string FromTerminal(const std::string& name) {
  const std::string& codeset = TerminalCodeset();
  if (codeset.empty()) return name;
  const iconv_t cd = ::iconv_open("UTF-8", codeset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return name;
  std::string out;
  const bool whole = Convert(cd, name, out, nullptr);
  ::iconv_close(cd);
  return whole ? out : name;
}

}  // namespace tramelka::cli
