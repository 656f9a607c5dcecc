#pragma once
// Undoing a run: the backup and the file swap names in one atomic step, so that the
// original is back at the path and the marked image becomes the backup. Nothing is ever
// deleted, and a second restore swaps them back.

#include <string>

#include "files/FileSystem.h"

namespace tramelka {

// Throws an Exception of the family with a message naming the file (or its backup)
// when there is nothing to swap with, or the swap cannot be made; nothing changes then.
void RestoreFile(const std::string& path, FileSystem& fs = FileSystem::Default());

}  // namespace tramelka
