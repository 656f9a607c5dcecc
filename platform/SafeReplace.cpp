#include "platform/SafeReplace.h"

#include <algorithm>
#include <cerrno>
#include <random>

#include "platform/CodePage.h"
#include "platform/Exceptions.h"

namespace tramelka {

namespace {

constexpr std::uint32_t kPermissionBits = 07777;

std::string DirectoryOf(const std::string& path) {
  const std::size_t sep = LastPathSeparator(path, PathCodePage());
  if (sep == std::string::npos) return ".";
  if (sep == 0) return "/";
  return path.substr(0, sep);
}

std::string NameOf(const std::string& path) {
  const std::size_t sep = LastPathSeparator(path, PathCodePage());
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string InFolder(const std::string& dir, const std::string& name) {
  return (dir == "/" ? std::string() : dir) + "/" + name;
}

std::string RandomSuffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string s(8, 'x');
  for (char& c : s) c = kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
  return s;
}

// Access control lists and security labels decide who may read the picture: the new file
// must not go out without them. Any other attribute is a note worth keeping where the
// file system lets us, and no reason to fail.
bool MustKeep(const std::string& name) {
  return name.rfind("system.posix_acl_", 0) == 0 || name.rfind("security.", 0) == 0;
}

bool IsUnnamedUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

bool IsLinkRefused(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK || error == EXDEV;
}

// Other runs of this program wait at this lock while one replaces a file in the folder,
// so that no run deletes a backup another has just made. The lock is advisory: it binds
// only programs that ask for it. Where the folder cannot be opened to lock it, the run goes
// on without; the checks of each step still stop it before it replaces anything it did
// not read.
class FolderLock {
 public:
  FolderLock(FileSystem& fs, const std::string& dir) : fs_(fs), fd_(fs.LockDirectory(dir)) {}
  ~FolderLock() {
    if (fd_ >= 0) fs_.Close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  FileSystem& fs_;
  int fd_;
};

// A finished new file that a kill caught in the instant between its naming and the
// rename: "<file>.tramelka-partial-" and eight letters or digits. Only called under the
// folder's lock by a run that writes unnamed files, so no other run of ours is between
// those two steps in this folder.
void RemoveLeftPartialFiles(FileSystem& fs, const std::string& file) {
  const std::string prefix = NameOf(file) + kPartialMarker;
  const std::string dir = DirectoryOf(file);
  std::vector<std::string> names;
  if (fs.ListDirectory(dir, names) != 0) return;
  for (const std::string& n : names) {
    if (n.size() != prefix.size() + 8 || n.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string full = InFolder(dir, n);
    FileIdentity id;
    if (fs.Lstat(full, id) == 0 && id.IsRegular()) fs.Unlink(full);
  }
}

}  // namespace

std::string FileBehind(FileSystem& fs, const std::string& path) {
  FileIdentity entry;
  if (fs.Lstat(path, entry) != 0 || !entry.IsSymlink()) return path;
  std::string target;
  if (fs.RealPath(path, target) != 0) throw EFOpenError(FormatPath(msg::kFOpenError, path));  // dangling
  return target;
}

bool IsOwnBackupName(FileSystem& fs, const std::string& file, const std::string& backup) {
  FileIdentity source, other;
  if (fs.Lstat(file, source) != 0 || fs.Lstat(backup, other) != 0 || !source.SameFile(other)) return false;
  if (file == backup || source.links <= 1) return true;
  std::vector<std::string> names;
  if (fs.ListDirectory(DirectoryOf(file), names) != 0) return true;  // cannot tell: do not touch it
  const auto listed = [&](const std::string& p) {
    return std::find(names.begin(), names.end(), NameOf(p)) != names.end();
  };
  return !(listed(file) && listed(backup));
}

std::vector<Attribute> ReadAttributes(FileSystem& fs, int fd, const std::string& path) {
  std::vector<std::string> names;
  if (fs.ListAttributes(fd, names) != 0) throw EAttributesNotKept(FormatPath(msg::kAttributesNotKept, path));
  std::vector<Attribute> attributes;
  for (const std::string& name : names) {
    Attribute a{name, {}};
    if (fs.GetAttribute(fd, name, a.value) == 0) {
      attributes.push_back(std::move(a));
    } else if (MustKeep(name)) {
      throw EAttributesNotKept(FormatPath(msg::kAttributesNotKept, path));
    }
  }
  return attributes;
}

// ---- The partial file ---------------------------------------------------------------

// The new version is written to a new file beside the old one, so that the old one is
// untouched until the finished file takes its place in one rename. Where the file system
// can, the file has no name while it is written, so that nothing is left behind whatever
// ends the program; it is named only in the moments before the rename.
PartialFile::PartialFile(FileSystem& fs, const ReplaceTarget& target, const FileIdentity& original,
                         const std::vector<Attribute>& attributes)
    : fs_(fs), target_(target), dir_(DirectoryOf(target.file)) {
  const std::uint32_t permissions = original.mode & kPermissionBits;
  fd_ = fs_.CreateUnnamed(dir_, permissions);
  unnamed_ = fd_ >= 0;
  if (fd_ < 0) {
    if (!IsUnnamedUnsupported(errno)) throw EFCreateError(FormatPath(msg::kFCreateError, target_.path));
    CreateNamed(permissions);
  }
  // The new file keeps the old one's owner where we may give it (marking someone else's
  // files as root), and its permission bits, which creation masked with the umask. The
  // owner goes first, since a change of owner clears set-id bits. Neither is worth
  // failing the job for.
  fs_.Fchown(fd_, original.owner, original.group);
  fs_.Fchmod(fd_, permissions);
  for (const Attribute& a : attributes)
    if (fs_.SetAttribute(fd_, a.name, a.value) != 0 && MustKeep(a.name))
      throw EAttributesNotKept(FormatPath(msg::kAttributesNotKept, target_.path));
}

PartialFile::~PartialFile() {
  if (fd_ >= 0) fs_.Close(fd_);
  if (!name_.empty() && !committed_) fs_.Unlink(name_);
}

void PartialFile::Write(const std::function<void(ByteSink&)>& save, std::uint64_t total,
                        const WriteProgress& onWrite) {
  FdSink sink(fs_, fd_);
  if (onWrite) sink.OnProgress([&](std::uint64_t done) { onWrite(done, total); });
  save(sink);
  if (fs_.Fsync(fd_) != 0) throw EWriteError(msg::kWriteError);
}

std::string PartialFile::NameBeside() const { return target_.file + kPartialMarker + RandomSuffix(); }

// A file name near the length limit: the partial file goes under a short name.
std::string PartialFile::NameInFolder() const { return InFolder(dir_, kPartialMarker + RandomSuffix()); }

void PartialFile::CreateNamed(std::uint32_t permissions) {
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    const InterruptsDeferred deferred;
    std::string name = NameBeside();
    fd_ = fs_.CreateExclusive(name, permissions);
    if (fd_ < 0 && errno == ENAMETOOLONG) {
      name = NameInFolder();
      fd_ = fs_.CreateExclusive(name, permissions);
    }
    if (fd_ >= 0) {
      name_ = name;
      pending_.Set(name_);
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fd_ < 0) throw EFCreateError(FormatPath(msg::kFCreateError, target_.path));
}

// Gives a finished unnamed file the name the final rename moves. The descriptor closes
// here: once the file has a name, the name is all we need.
void PartialFile::Publish() {
  if (name_.empty()) {
    for (int attempt = 0; attempt < 16 && name_.empty(); ++attempt) {
      const InterruptsDeferred deferred;
      std::string name = NameBeside();
      int rc = fs_.LinkUnnamed(fd_, name);
      if (rc != 0 && errno == ENAMETOOLONG) {
        name = NameInFolder();
        rc = fs_.LinkUnnamed(fd_, name);
      }
      if (rc == 0) {
        name_ = name;
        pending_.Set(name_);
      } else if (errno != EEXIST) {
        throw EFCreateError(FormatPath(msg::kFCreateError, target_.path));
      }
    }
    if (name_.empty()) throw EFCreateError(FormatPath(msg::kFCreateError, target_.path));
  }
  const int rc = fs_.Close(fd_);
  fd_ = -1;
  if (rc != 0) throw EWriteError(msg::kWriteError);
}

void PartialFile::Committed() {
  committed_ = true;
  pending_.Clear();
}

// ---- The replace --------------------------------------------------------------------

void ReplaceKeepingBackup(FileSystem& fs, const ReplaceTarget& target, const FileIdentity& original,
                          PartialFile& partial) {
  const std::string& file = target.file;
  const std::string& backup = target.backup;
  const std::string dir = DirectoryOf(file);
  const FolderLock lock(fs, dir);

  // The path must still hold the file we read; anything else there is not ours to back up.
  FileIdentity now;
  if (fs.Lstat(file, now) != 0 || !now.Unchanged(original))
    throw ESourceChanged(FormatPath(msg::kSourceChanged, target.path));
  if (partial.unnamed_) RemoveLeftPartialFiles(fs, file);

  // One generation of backup: an older regular file goes (also a second link to the
  // original, as a run stopped between its last two steps leaves it); anything else there
  // stops us.
  FileIdentity old;
  if (fs.Lstat(backup, old) == 0) {
    if (!old.IsRegular() || fs.Unlink(backup) != 0) throw EBackupError(FormatPath(msg::kBackupCreate, backup));
  }

  // The old file gets the backup name without ever replacing a file there. A hard link
  // keeps it at the path too, so the path is never empty.
  bool linked = true;
  if (fs.Link(file, backup) != 0) {
    if (!IsLinkRefused(errno) || fs.RenameNoReplace(file, backup) != 0)
      throw EBackupError(FormatPath(msg::kBackupCreate, backup));
    linked = false;
  }
  if (linked) {
    FileIdentity made;
    if (fs.Lstat(backup, made) != 0 || !made.SameFile(original)) {
      // The path changed hands between the check and the link: undo the link, which
      // only removes our new name for that file.
      fs.Unlink(backup);
      throw ESourceChanged(FormatPath(msg::kSourceChanged, target.path));
    }
  }

  // The new file gets its name only now, right before the rename that needs one, so that
  // a kill can hardly ever find it named (and the next run removes it if one does).
  try {
    partial.Publish();
  } catch (...) {
    if (!linked) fs.RenameNoReplace(backup, file);
    throw;
  }
  if (fs.Rename(partial.name_, file) != 0) {
    // Without a link the path is empty now: give the old file its name back.
    if (!linked) fs.RenameNoReplace(backup, file);
    throw EFCreateError(FormatPath(msg::kFCreateError, target.path));
  }
  partial.Committed();
  if (fs.FsyncDirectory(dir) != 0) throw EWriteError(msg::kWriteError);
}

}  // namespace tramelka
