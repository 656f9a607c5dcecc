/*
 * Derives the program's title with the shared naming rules, lending them the system's
 * lower-casing, which works on UTF-16 and so needs the round trip.
 */
#include "ui/win/ApplicationTitle.h"

#include <windows.h>

#include "files/CodePage.h"
#include "ui/win/Application.h"
#include "window/ApplicationTitle.h"

namespace tramelka::win {

std::string ApplicationTitle(std::string_view programFile) {
  return TitleFromName(TitleName(programFile, CodePage::Utf8, PathStyle::Windows), [](std::string_view utf8) {
    std::wstring text = Wide(utf8);
    ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return Narrow(text);
  });
}

}  // namespace tramelka::win
