// The process's code page and path style on Windows. Every narrow string in the program
// is UTF-8: the command line is taken as UTF-16 and converted, and the file routines
// convert back to UTF-16 for the wide Win32 calls, so the ANSI code page plays no part.

#include "files/CodePage.h"

namespace tramelka {

CodePage PathCodePage() { return CodePage::Utf8; }

PathStyle HostPathStyle() { return PathStyle::Windows; }

}  // namespace tramelka
