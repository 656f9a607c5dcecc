// Windows: Debian's mingw-w64 has no gettext, so the texts stay English there, and the
// console takes UTF-8 as it is (PrepareCommandLineProcess sets it so).

#include "cli/Catalogue.h"

namespace tramelka::cli {

void OpenCatalogue() {}

const char* Translate(const char* english) { return english; }

std::string ForTerminal(std::string_view utf8) { return std::string(utf8); }

std::string FromTerminal(const std::string& name) { return name; }

}  // namespace tramelka::cli
