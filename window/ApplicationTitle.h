#pragma once
// The application title: the name of the program file, as the user sees it on the task
// bar and as the caption of every error box.

#include <string_view>

#include "files/CodePage.h"

namespace tramelka {

// The part of the program file's path the title is made of: its name without the folder
// (a delimiter byte that is the second byte of a double-byte character is not one), cut
// at its first ".": "C:\TOOLS\PIXEL.TOOL.EXE" gives "PIXEL". The shell then turns every
// letter after the first character to lower case, by its system's case rules.
std::string_view TitleName(std::string_view programFile, CodePage cp = PathCodePage(),
                           PathStyle style = HostPathStyle());

}  // namespace tramelka
