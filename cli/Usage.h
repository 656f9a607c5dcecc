#pragma once
// What --help says. Two things in it depend on the system the program is built for:
// whether PNG files are read, and where the full documentation is.

#include <functional>
#include <string>

namespace tramelka::cli {

struct UsageFacts {
  // The full documentation is the manual page (a Debian install), else the README.txt
  // that comes beside the program in the Windows zip.
  bool manualPage;
  // PNG files are read (the build has libpng).
  bool png = false;
};

// This build's facts (cli/posix, cli/win).
extern const UsageFacts kUsageFacts;

// The help text for `program`, each piece in the language `translate` gives (Translate
// for the user's). UTF-8; every line fits 80 columns in each language of po/.
std::string UsageText(const char* program, const UsageFacts& facts,
                      const std::function<const char*(const char*)>& translate);

}  // namespace tramelka::cli
