/*
 * Finds the code page of paths from the locale and splits paths without mistaking half of a
 * double-byte character for a separator. The separator search asks the trail-byte test about each
 * slash it meets, and that test relies on the lead-byte ranges.
 */
#include "platform/CodePage.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>

namespace tramelka {

CodePage PathCodePage() {
  const char* codeset = ::nl_langinfo(CODESET);
  if (codeset == nullptr) return CodePage::SingleByte;
  if (::strcasecmp(codeset, "UTF-8") == 0 || ::strcasecmp(codeset, "utf8") == 0) return CodePage::Utf8;
  if (::strcasecmp(codeset, "SHIFT_JIS") == 0 || ::strcasecmp(codeset, "SJIS") == 0 ||
      ::strcasecmp(codeset, "CP932") == 0 || ::strcasecmp(codeset, "WINDOWS-31J") == 0)
    return CodePage::ShiftJis;
  return CodePage::SingleByte;
}

bool IsLeadByte(CodePage cp, std::uint8_t byte) {
  if (cp != CodePage::ShiftJis) return false;
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool IsTrailByte(std::string_view text, std::size_t i, CodePage cp) {
  if (cp != CodePage::ShiftJis || i == 0 || i >= text.size()) return false;
  std::size_t run = 0;
  // For 0x83 0x83 0x41 the run before index 2 is 2, so the first two bytes pair up and 0x41 stands
  // alone; for 0x83 0x41 the run is 1 and 0x41 is a trail byte.
  for (std::size_t j = i; j > 0 && IsLeadByte(cp, static_cast<std::uint8_t>(text[j - 1])); --j) ++run;
  return run % 2 == 1;
}

std::size_t LastPathSeparator(std::string_view path, CodePage cp) {
  for (std::size_t i = path.size(); i > 0; --i) {
    const std::size_t at = i - 1;
    if (path[at] == '/' && !IsTrailByte(path, at, cp)) return at;
  }
  return std::string_view::npos;
}

}  // namespace tramelka
