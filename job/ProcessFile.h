#pragma once
// The per-file job: read a BMP, mark its grid, keep the original as the ".bak" backup
// and put the marked image in its place, so that the path always holds either the whole
// original or the whole marked image. The image is read, marked and written a chunk of
// rows at a time, so memory does not grow with its size; an RLE image, and every image
// where an open file cannot be replaced (Windows), is read whole first, and its marked
// file is then written from memory the same way.

#include <cstdint>
#include <functional>
#include <string>

#include "grid/DrawGrid.h"
#include "files/FileSystem.h"
#include "files/SafeReplace.h"

namespace tramelka {

// Called once per file with the image height, once the image is read (its headers, or all
// of it where it is read whole), its grid planned and its marked file known to fit the
// format.
using HeightNotification = std::function<void(std::int32_t height)>;

// `onWrite` is told while the marked image is written: bytes written so far and the file's
// size; the last call (done == total) comes before the file is flushed to the disk. A path
// that is a symbolic link marks the file it leads to: the link stays, the file
// takes the marked image and its backup goes beside it under its own backup name.
void ProcessFile(const std::string& path, const HeightNotification& onHeight,
                 const RowNotification& onRow, FileSystem& fs = FileSystem::Default(),
                 const WriteProgress& onWrite = {});

}  // namespace tramelka
