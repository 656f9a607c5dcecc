#pragma once
// Undoing a run: the backup and the file swap names, so that the original is back at the
// path and the marked image becomes the backup. Nothing is ever deleted, and a second
// restore swaps them back. Where the file system can, the names swap in one atomic step
// (RENAME_EXCHANGE); elsewhere (FAT, exFAT, Windows) through a second name of ours, in
// the crash-safe steps of a marking run (SwapWithBackup, files/SafeReplace.h).

#include <string>

#include "files/FileSystem.h"

namespace tramelka {

enum class IfRestored {
  SwapAgain,  // swap whatever the two names hold
  Skip,       // leave a file whose backup is its marked image (restored already) as it is
};

// Returns false where the file was skipped as restored already (IfRestored::Skip), which
// is decided under the folder lock, after a killed run's change is finished: two restores
// of one file at once swap it once, not twice.
// Throws an Exception of the family with a message naming the file (or its backup)
// when there is nothing to swap with, or the swap cannot be made; nothing changes then,
// except where EUnfinished says what is left for the next run to finish.
bool RestoreFile(const std::string& path, FileSystem& fs = FileSystem::Default(),
                 IfRestored ifRestored = IfRestored::SwapAgain);

}  // namespace tramelka
