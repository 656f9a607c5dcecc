#pragma once
// The application title: the name of the program file, as the user sees it on the task
// bar and as the caption of every error box.

#include <functional>
#include <string>
#include <string_view>

#include "files/CodePage.h"

namespace tramelka {

// The part of the program file's path the title is made of: its name without the folder
// (a delimiter byte that is the second byte of a double-byte character is not one), cut
// at its first ".": "C:\TOOLS\PIXEL.TOOL.EXE" gives "PIXEL".
std::string_view TitleName(std::string_view programFile, CodePage cp = PathCodePage(),
                           PathStyle style = HostPathStyle());

// Lower-cases UTF-8 text by the system's case rules (the shell's toolkit knows them).
using LowerCase = std::function<std::string(std::string_view utf8)>;

// The title made of that name, as UTF-8 text: its first character as written, even one
// outside the Basic Multilingual Plane, and everything after it through `lower`:
// "PIXEL" gives "Pixel", "École" stays "École".
std::string TitleFromName(std::string_view name, const LowerCase& lower);

}  // namespace tramelka
