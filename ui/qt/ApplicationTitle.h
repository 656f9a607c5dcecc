#pragma once
// The application title: the name of the program file, as the user sees it on the task
// bar and as the caption of every error box.

#include <QString>

#include <string_view>

namespace tramelka::qt {

// The program file's name as window/ cuts it (TitleName), with every letter
// after the first character in lower case: "/usr/bin/PIXEL.TOOL.EXE" gives "Pixel".
// `programFile` is a path in the process's path code page.
QString ApplicationTitle(std::string_view programFile);

}  // namespace tramelka::qt
