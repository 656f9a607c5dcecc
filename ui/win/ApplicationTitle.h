#pragma once
// The application title: the name of the program file, as the user sees it on the task
// bar and as the caption of every error box.

#include <string>
#include <string_view>

namespace tramelka::win {

// The title (UTF-8) by window/'s rules (TitleName, TitleFromName), with the system's
// lower case: "C:\TOOLS\PIXEL.TOOL.EXE" gives "Pixel". `programFile` is UTF-8.
std::string ApplicationTitle(std::string_view programFile);

}  // namespace tramelka::win
