#pragma once
// The application title: the name of the program file, as the user sees it on the task
// bar and as the caption of every error box.

#include <string>
#include <string_view>

namespace tramelka::qt {

// The title (UTF-8) by window/'s rules (TitleName, TitleFromName), with Qt's lower case:
// "/usr/bin/PIXEL.TOOL.EXE" gives "Pixel". `programFile` is a path in the process's path
// code page.
std::string ApplicationTitle(std::string_view programFile);

}  // namespace tramelka::qt
