#pragma once
// What the window program makes of its command line: the files to list when the window
// opens, as "Open with" and a drop on the program's icon name them.

#include <string>
#include <vector>

namespace tramelka::win {

// The files `commandLine` (the whole line, the program's name first) names after the
// program's name, in order, each made a full path from the current folder (or from its
// drive's, for "D:photo.bmp") in UTF-8. Nothing is tested for existence: a missing file is
// listed, and its run stops there with its error.
std::vector<std::string> StartFiles(const wchar_t* commandLine);

}  // namespace tramelka::win
