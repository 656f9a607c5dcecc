#pragma once
// Which paths of a drop on the window (files and folders from a file manager) the file
// list takes. Both shells list drops by this rule; each says for itself what a file is,
// with its system's own calls.

#include <functional>
#include <string>
#include <vector>

namespace tramelka {

// Whether a path names a file the list takes: a regular file, or a link to one.
using IsFile = std::function<bool(const std::string& path)>;

// The paths of a drop that the list takes, in the drop's order: files only, folders and
// anything else (missing, a device) passed over without a word; none during a run.
std::vector<std::string> DroppedFiles(const std::vector<std::string>& paths, bool running, const IsFile& isFile);

}  // namespace tramelka
