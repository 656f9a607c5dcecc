#include "job/RestoreFile.h"

#include <cerrno>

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

void RestoreFile(const std::string& requested, FileSystem& fs) {
  const CodePage cp = PathCodePage();
  const std::string path = ResolveLink(fs, requested);
  const std::string backup = BackupNameOf(fs, path);
  if (backup == path) throw EBackupError(FormatPath(msg::kBackupIsSource, requested));

  // The lock a marking run holds while it replaces a file in this folder: a restore then
  // never lands between a run's check of the file and its final rename. Where the folder
  // cannot be locked the restore goes on; the exchange deletes nothing either way.
  const std::string dir = DirectoryOf(path, cp);
  FileHandle lock(fs, fs.LockDirectory(dir));
  // A marking run killed between its steps may have left the original under a name of its
  // own: it is the backup to put back, so that run's change is finished first.
  RepairKilledReplaceLocked(fs, ReplaceTarget{path, requested, backup});

  FileIdentity file, kept;
  if (fs.Lstat(path, file) != 0 || !file.IsRegular())
    throw EFOpenError(FormatPath(msg::kFOpenError, requested));
  if (fs.Lstat(backup, kept) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw EFOpenError(FormatPath(msg::kBackupMissing, backup));
    throw EFOpenError(FormatPath(msg::kFOpenError, backup));
  }
  if (!kept.IsRegular()) throw EFOpenError(FormatPath(msg::kBackupNotRegular, backup));

  if (fs.RenameExchange(path, backup) != 0) {
    // vfat, exFAT and the like know no exchange, and a two-step swap through a third name
    // could leave the picture under neither name after a crash: refuse instead.
    if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
      throw EFCreateError(FormatPath(msg::kExchangeUnsupported, requested));
    throw EFCreateError(FormatPath(msg::kExchangeFailed, requested));
  }

  // Something may have taken either name between the checks and the swap (a folder in
  // place of the backup, say): swap back, which again deletes nothing.
  FileIdentity atPath, atBackup;
  if (fs.Lstat(path, atPath) != 0 || !atPath.SameFile(kept) || fs.Lstat(backup, atBackup) != 0 ||
      !atBackup.SameFile(file)) {
    fs.RenameExchange(path, backup);
    throw ESourceChanged(FormatPath(msg::kSourceChanged, requested));
  }
  if (fs.FsyncDirectory(dir) != 0) throw EWriteError(msg::kWriteError);
}

}  // namespace tramelka
