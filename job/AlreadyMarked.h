#pragma once
// Telling a file that a run has already marked from one it has not, so that a second run
// of the same command (after a failure, or a kill part way through a batch) leaves the
// files it reached the first time alone: marking them again would put the once-marked
// image in the backup, and the original would be gone.
//
// The test is on decoded pixels, not bytes: a file is the marked image of another when
// each of its pixels has the colour that the grid gives the other's pixel there. Both files
// are read a chunk of rows at a time, so memory does not grow with the image. What cannot
// be read that way (RLE data, a file that is no BMP we read, a missing file) counts as not
// marked; the caller then does what it would have done without the test.

#include <string>

#include "core/ByteStream.h"
#include "files/FileSystem.h"
#include "files/SafeReplace.h"

namespace tramelka {

// True when `marked` holds exactly the pixels that marking `original` gives: the same
// width and height, and every pixel's colour that of the original's pixel after the grid
// pass (what the pass keeps of an alpha channel or unused bits plays no part). Two names
// of one file are never each other's marked image. Raises nothing.
bool IsMarkedImageOf(const std::string& marked, const std::string& original, FileSystem& fs = FileSystem::Default());
// The same for a file that is open already, read through `marked` (which file it is:
// `markedId`), so that the answer is about the very file the caller goes on to read.
// `seen` tells what was at `original` when it was read, for the caller to see later that
// it is still there.
bool IsMarkedImageOf(PositionedSource& marked, const FileIdentity& markedId, const std::string& original,
                     FileSystem& fs, BackupState& seen);

// The file behind `path` (through a symbolic link, as the job follows one) is the marked
// image of its backup: a run has marked it and it has not been restored since.
bool AlreadyMarked(const std::string& path, FileSystem& fs = FileSystem::Default());

}  // namespace tramelka
