#include "job/RestoreFile.h"

#include <cerrno>

#include "job/AlreadyMarked.h"
#include "job/BackupName.h"
#include "files/CodePage.h"
#include "core/Exceptions.h"
#include "files/SafeReplace.h"

namespace tramelka {

namespace {

// A path that is a symbolic link names the picture it points at; the swap happens beside
// that picture, where marking it through the link put its backup.
// A dangling link stays as it is and fails as a missing file.
std::string ResolveLink(FileSystem& fs, const std::string& path) {
  FileIdentity id;
  std::string target;
  if (fs.Lstat(path, id) != 0 || !id.IsSymlink() || fs.RealPath(path, target) != 0) return path;
  return target;
}

}  // namespace

bool RestoreFile(const std::string& requested, FileSystem& fs, IfRestored ifRestored) {
  const CodePage cp = PathCodePage();
  const std::string path = ResolveLink(fs, requested);
  const std::string backup = BackupNameOf(fs, path);
  if (backup == path) throw EBackupError(FormatPath(msg::kBackupIsSource, requested));

  // The lock a marking run holds while it replaces a file in this folder: a restore then
  // never lands between a run's check of the file and its final rename. Where the folder
  // cannot be locked the restore goes on; its steps check both names before each change.
  const std::string dir = DirectoryOf(path, cp);
  FileHandle lock(fs, fs.LockDirectory(dir));
  // A run killed between its steps may have left a file under a name of its own: a marking
  // run the original, to become the backup; a restore without an exchange the marked
  // image, to become the backup too. That run's change is finished first.
  const ReplaceTarget target{path, requested, backup};
  RepairKilledReplaceLocked(fs, target);

  FileIdentity file, kept;
  if (fs.Lstat(path, file) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw EFOpenError(FormatPath(msg::kFileMissing, requested));
    throw EFOpenError(FormatPath(msg::kFOpenError, requested));
  }
  if (!file.IsRegular()) throw EFOpenError(FormatPath(msg::kFOpenError, requested));
  if (fs.Lstat(backup, kept) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw EFOpenError(FormatPath(msg::kBackupMissing, backup));
    throw EFOpenError(FormatPath(msg::kFOpenError, backup));
  }
  if (!kept.IsRegular()) throw EFOpenError(FormatPath(msg::kBackupNotRegular, backup));
  if (ifRestored == IfRestored::Skip && IsMarkedImageOf(backup, path, fs)) return false;

  if (fs.RenameExchange(path, backup) != 0) {
    // vfat, exFAT and the like know no exchange, nor does Windows: there the swap goes
    // through a second name of ours, in steps that a kill or a failure never leaves
    // without both files (files/SafeReplace.h).
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      SwapWithBackup(fs, target, file, kept);
      return true;
    }
    throw EFCreateError(FormatPath(msg::kExchangeFailed, requested));
  }

  // Something may have taken either name between the checks and the swap (a folder in
  // place of the backup, say): swap back, which again deletes nothing. A look that fails
  // for another reason than a missing name (a disk gone) tells nothing of that, and the
  // swap stands.
  FileIdentity atPath, atBackup;
  const auto other = [&](const std::string& name, FileIdentity& there, const FileIdentity& expected) {
    if (fs.Lstat(name, there) != 0) return errno == ENOENT || errno == ENOTDIR;
    return !there.SameFile(expected);
  };
  if (other(path, atPath, kept) || other(backup, atBackup, file)) {
    fs.RenameExchange(path, backup);
    throw ESourceChanged(FormatPath(msg::kSourceChanged, requested));
  }
  // A failure of this flush is not the restore's: the swap is made, and a power cut that
  // takes it leaves both files whole under one name each, as before the run.
  fs.FsyncDirectory(dir);
  return true;
}

}  // namespace tramelka
