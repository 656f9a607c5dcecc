// The process's code page and path style on POSIX systems.

#include <langinfo.h>
#include <strings.h>

#include "platform/CodePage.h"

namespace tramelka {

// Depends on the locale in force at the call: until setlocale runs, a program is in the "C"
// locale, whatever the environment says. Names compare without regard to case, and an unlisted
// codeset counts as SingleByte.
CodePage PathCodePage() {
  const char* codeset = ::nl_langinfo(CODESET);
  if (codeset == nullptr) return CodePage::SingleByte;
  if (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "utf8") == 0) return CodePage::Utf8;
  if (::strcasecmp(codeset, "SHIFT_JIS") == 0 || ::strcasecmp(codeset, "SJIS") == 0 ||
      ::strcasecmp(codeset, "CP932") == 0 || ::strcasecmp(codeset, "WINDOWS-31J") == 0)
    return CodePage::ShiftJis;
  return CodePage::SingleByte;
}

PathStyle HostPathStyle() { return PathStyle::Posix; }

}  // namespace tramelka
