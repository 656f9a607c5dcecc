#pragma once
// Text in the program is UTF-8; Windows' wide calls take UTF-16. The one conversion each
// way that every Windows source uses.

#include <string>
#include <string_view>

namespace tramelka {

// UTF-8 to UTF-16. False, with errno EILSEQ, for bytes that are no UTF-8 (nothing is
// replaced, so a bad name never reaches a file under some other name), or ENAMETOOLONG
// for more than the system converts at once.
bool Utf16FromUtf8(std::string_view utf8, std::wstring& out);

// UTF-16 to UTF-8, as the system gives it (an unpaired surrogate becomes U+FFFD); empty
// where the system cannot convert it.
std::string Utf8FromUtf16(std::wstring_view utf16);

}  // namespace tramelka
