#include "grid/RestoreFile.h"

#include <cerrno>

#include "grid/BackupName.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"

namespace tramelka {

namespace {

std::string DirectoryOf(const std::string& path, CodePage cp) {
  const std::size_t sep = LastPathSeparator(path, cp);
  if (sep == std::string::npos) return ".";
  if (sep == 0) return "/";
  return path.substr(0, sep);
}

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
  const std::string backup = BackupName(path, cp);
  if (backup == path) throw EFCreateError(FormatPath(msg::kBackupIsSource, requested));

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
    throw EFOpenError(FormatPath(msg::kSourceChanged, requested));
  }
  if (fs.FsyncDirectory(DirectoryOf(path, cp)) != 0) throw EWriteError(msg::kWriteError);
}

}  // namespace tramelka
