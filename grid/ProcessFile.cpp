#include "grid/ProcessFile.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <random>
#include <vector>

#include "grid/BackupName.h"
#include "platform/Bitmap.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/Interrupts.h"

namespace tramelka {

namespace {

constexpr std::uint32_t kPermissionBits = 07777;

std::string NameOf(const std::string& path, CodePage cp) {
  const std::size_t sep = LastPathSeparator(path, cp);
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

std::string RandomSuffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string s(8, 'x');
  for (char& c : s) c = kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
  return s;
}

// An extended attribute of the original, carried over to the marked image.
struct Attribute {
  std::string name, value;
};

// Access control lists and security labels decide who may read the picture: the marked
// image must not go out without them. Any other attribute is a note worth keeping where
// the file system lets us, and no reason to fail.
bool MustKeep(const std::string& name) {
  return name.rfind("system.posix_acl_", 0) == 0 || name.rfind("security.", 0) == 0;
}

// The file a path leads to: itself, or the file a symbolic link at the path resolves to,
// so that the link stays a link and the file behind it is the one marked and backed up.
std::string FileBehind(FileSystem& fs, const std::string& path) {
  FileIdentity entry;
  if (fs.Lstat(path, entry) != 0 || !entry.IsSymlink()) return path;
  std::string target;
  if (fs.RealPath(path, target) != 0) throw EFOpenError(FormatPath(msg::kFOpenError, path));  // dangling
  return target;
}

// True when the backup name is the file's own directory entry ("photo.bak", or
// "photo.BAK" where the file system folds case): keeping a backup would mean deleting the
// file. A second hard link under the backup name is an older backup like any other.
bool IsOwnBackupName(FileSystem& fs, const std::string& file, const std::string& backup, CodePage cp) {
  FileIdentity source, other;
  if (fs.Lstat(file, source) != 0 || fs.Lstat(backup, other) != 0 || !source.SameFile(other)) return false;
  if (file == backup || source.links <= 1) return true;
  std::vector<std::string> names;
  if (fs.ListDirectory(DirectoryOf(file, cp), names) != 0) return true;  // cannot tell: do not touch it
  const auto listed = [&](const std::string& p) {
    return std::find(names.begin(), names.end(), NameOf(p, cp)) != names.end();
  };
  return !(listed(file) && listed(backup));
}

// Loads the file and tells which file it was, so that a later step can see whether the
// path still names that same, unchanged file; also reads its extended attributes.
FileIdentity Load(FileSystem& fs, const std::string& file, const std::string& path, TBitmap& bitmap,
                  std::vector<Attribute>& attributes) {
  FileIdentity id;
  FileHandle handle(fs, OpenRegularFile(fs, file, id));
  if (handle.Get() < 0) throw EFOpenError(FormatPath(msg::kFOpenError, path));
  FdSource source(fs, handle.Get(), id.size);
  bitmap.LoadFromStream(source);

  std::vector<std::string> names;
  if (fs.ListAttributes(handle.Get(), names) != 0) throw EFOpenError(FormatPath(msg::kAttributesNotKept, path));
  for (const std::string& name : names) {
    Attribute a{name, {}};
    if (fs.GetAttribute(handle.Get(), name, a.value) == 0) {
      attributes.push_back(std::move(a));
    } else if (MustKeep(name)) {
      throw EFOpenError(FormatPath(msg::kAttributesNotKept, path));
    }
  }
  return id;
}

bool IsUnnamedUnsupported(int error) { return error == EOPNOTSUPP || error == EISDIR || error == EINVAL; }

// Other runs of this program wait at this lock while one replaces a file in the folder,
// so that no run deletes a backup another has just made, and while a partial file has a
// name, so that a run finding one under the lock knows it was left by a run that was
// killed. The lock is advisory: it binds only programs that ask for it. Where the folder
// cannot be opened to lock it, the run goes on without; the checks of each step still stop
// it before it replaces anything it did not read.
class FolderLock {
 public:
  FolderLock(FileSystem& fs, std::string dir) : fs_(fs), dir_(std::move(dir)) {}
  ~FolderLock() {
    if (fd_ >= 0) fs_.Close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Waits for the lock, unless this run holds it already.
  void Take() {
    if (taken_) return;
    fd_ = fs_.LockDirectory(dir_);
    taken_ = true;
  }

 private:
  FileSystem& fs_;
  const std::string dir_;
  int fd_ = -1;
  bool taken_ = false;
};

// The marked image is written to a new file beside the original, so that the original is
// untouched until the finished file takes its place in one rename. Where the file system
// can, the file has no name while it is written, so that nothing is left behind whatever
// ends the program; it is named only in the moments before the rename. Elsewhere it has a
// name from the start, and the run holds the folder's lock from then on.
class PartialFile {
 public:
  PartialFile(FileSystem& fs, const std::string& file, const std::string& path, CodePage cp,
              const FileIdentity& original, const std::vector<Attribute>& attributes, FolderLock& lock)
      : fs_(fs), file_(file), path_(path), dir_(DirectoryOf(file, cp)) {
    const std::uint32_t permissions = original.mode & kPermissionBits;
    fd_ = fs_.CreateUnnamed(dir_, permissions);
    if (fd_ < 0) {
      if (!IsUnnamedUnsupported(errno)) throw EFCreateError(FormatPath(msg::kFCreateError, path_));
      lock.Take();
      CreateNamed(permissions);
    }
    // The marked image keeps the original's owner where we may give it (marking someone
    // else's files as root), and its permission bits, which creation masked with the
    // umask. The owner goes first, since a change of owner clears set-id bits. Neither is
    // worth failing the job for.
    fs_.Fchown(fd_, original.owner, original.group);
    fs_.Fchmod(fd_, permissions);
    for (const Attribute& a : attributes)
      if (fs_.SetAttribute(fd_, a.name, a.value) != 0 && MustKeep(a.name))
        throw EFCreateError(FormatPath(msg::kAttributesNotKept, path_));
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    if (fd_ >= 0) fs_.Close(fd_);
    if (!name_.empty() && !committed_) fs_.Unlink(name_);
  }

  void Write(const std::function<void(ByteSink&)>& save, std::uint64_t total, const WriteNotification& onWrite) {
    FdSink sink(fs_, fd_);
    if (onWrite) sink.OnProgress([&](std::uint64_t done) { onWrite(done, total); });
    save(sink);
    if (fs_.Fsync(fd_) != 0) throw EWriteError(msg::kWriteError);
  }

  // Gives a finished unnamed file the name the final rename moves. The descriptor closes
  // here: once the file has a name, the name is all we need.
  void Publish() {
    if (name_.empty()) {
      for (int attempt = 0; attempt < 16 && name_.empty(); ++attempt) {
        const InterruptsDeferred deferred;
        std::string name = NameBeside(file_);
        int rc = fs_.LinkUnnamed(fd_, name);
        if (rc != 0 && errno == ENAMETOOLONG) {
          name = NameInFolder();
          rc = fs_.LinkUnnamed(fd_, name);
        }
        if (rc == 0) {
          name_ = name;
          pending_.Set(name_);
        } else if (errno != EEXIST) {
          throw EFCreateError(FormatPath(msg::kFCreateError, path_));
        }
      }
      if (name_.empty()) throw EFCreateError(FormatPath(msg::kFCreateError, path_));
    }
    const int rc = fs_.Close(fd_);
    fd_ = -1;
    if (rc != 0) throw EWriteError(msg::kWriteError);
  }

  const std::string& Name() const { return name_; }
  // Notes the name for removal on an interrupt again, after another partial file had the
  // one place for such a name.
  void NoteForInterrupt() {
    if (!name_.empty() && !committed_) pending_.Set(name_);
  }
  void Committed() {
    committed_ = true;
    pending_.Clear();
  }

 private:
  std::string NameBeside(const std::string& file) const { return file + kPartialMarker + RandomSuffix(); }
  // A file name near the length limit: the partial file goes under a short name.
  std::string NameInFolder() const { return InFolder(dir_, kPartialMarker + RandomSuffix()); }

  void CreateNamed(std::uint32_t permissions) {
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
      const InterruptsDeferred deferred;
      std::string name = NameBeside(file_);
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
    if (fd_ < 0) throw EFCreateError(FormatPath(msg::kFCreateError, path_));
  }

  FileSystem& fs_;
  const std::string file_, path_, dir_;
  std::string name_;  // empty while the file has no name
  int fd_ = -1;
  bool committed_ = false;
  RemoveOnInterrupt pending_;
};

// Partial files a killed run left: "<file>.tramelka-partial-" and eight letters or digits.
// A partial file has a name only while its run holds the folder's lock (from its naming to
// the rename, or from its creation where the file system has no unnamed files), so one that
// a run holding the lock finds, other than its own (`mine`), belongs to no live run.
void RemoveLeftPartialFiles(FileSystem& fs, const std::string& file, const std::string& mine, CodePage cp) {
  const std::string prefix = NameOf(file, cp) + kPartialMarker;
  const std::string dir = DirectoryOf(file, cp);
  std::vector<std::string> names;
  if (fs.ListDirectory(dir, names) != 0) return;
  for (const std::string& n : names) {
    if (n.size() != prefix.size() + 8 || n.compare(0, prefix.size(), prefix) != 0) continue;
    // By name: the same file can be spelled in more than one way ("./a" and "a").
    if (n == NameOf(mine, cp)) continue;
    const std::string full = InFolder(dir, n);
    FileIdentity id;
    if (fs.Lstat(full, id) == 0 && id.IsRegular()) fs.Unlink(full);
  }
}

bool IsLinkRefused(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK || error == EXDEV;
}

// Where the file system refuses a second name for the original, the backup is a copy of
// it, written and flushed like the marked image and then given the backup name, never
// replacing a file there. Moving the original to the backup name instead would leave the
// path empty until the marked image takes its place, and a kill or a power cut in between
// would leave no picture at the path. Called under the folder's lock, after the check that
// the path still holds the file that was loaded.
void CopyAsBackup(FileSystem& fs, const std::string& file, const std::string& path, const std::string& backup,
                  CodePage cp, const FileIdentity& loaded, const std::vector<Attribute>& attributes, FolderLock& lock) {
  FileIdentity id;
  FileHandle source(fs, OpenRegularFile(fs, file, id));
  if (source.Get() < 0 || !id.Unchanged(loaded)) throw EFOpenError(FormatPath(msg::kSourceChanged, path));
  PartialFile copy(fs, file, path, cp, loaded, attributes, lock);
  copy.Write(
      [&](ByteSink& sink) {
        FdSource in(fs, source.Get(), id.size);
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(id.size, 1u << 20)));
        for (std::uint64_t left = id.size; left > 0;) {
          const std::size_t got = in.Read(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())));
          if (got == 0) throw EFOpenError(FormatPath(msg::kSourceChanged, path));  // it shrank under us
          sink.Write(buffer.data(), got);
          left -= got;
        }
      },
      id.size, {});
  copy.Publish();
  if (fs.RenameNoReplace(copy.Name(), backup) != 0) throw EFCreateError(FormatPath(msg::kBackupCreate, backup));
  copy.Committed();
}

}  // namespace

void ProcessFile(const std::string& path, const HeightNotification& onHeight,
                 const RowNotification& onRow, FileSystem& fs, const WriteNotification& onWrite) {
  const CodePage cp = PathCodePage();
  const std::string file = FileBehind(fs, path);
  const std::string backup = BackupName(file, cp);
  if (IsOwnBackupName(fs, file, backup, cp)) throw EFCreateError(FormatPath(msg::kBackupIsSource, path));

  TBitmap bitmap;
  std::vector<Attribute> attributes;
  const FileIdentity loaded = Load(fs, file, path, bitmap, attributes);
  // An indexed image that has to become 24-bit is marked row by row as it is written, so
  // that memory never holds the 24-bit image beside the indexed one.
  const bool markWhileWriting = GridNeeds24Bit(bitmap);
  const std::uint64_t size = bitmap.SavedFileSize(markWhileWriting);
  if (size > TBitmap::kMaxFileSize) throw EInvalidGraphic(FormatPath(msg::kTooLargeToSave, path));

  if (onHeight) onHeight(bitmap.Height());
  if (!markWhileWriting) DrawGrid(bitmap, onRow);

  const std::string dir = DirectoryOf(file, cp);
  FolderLock lock(fs, dir);
  PartialFile partial(fs, file, path, cp, loaded, attributes, lock);
  partial.Write(
      [&](ByteSink& sink) {
        if (markWhileWriting) {
          SaveMarkedAs24Bit(bitmap, sink, onRow);
        } else {
          bitmap.SaveToStream(sink);
        }
      },
      size, onWrite);

  lock.Take();

  // The path must still hold the file we marked; anything else there is not ours to back up.
  FileIdentity now;
  if (fs.Lstat(file, now) != 0 || !now.Unchanged(loaded)) throw EFOpenError(FormatPath(msg::kSourceChanged, path));
  RemoveLeftPartialFiles(fs, file, partial.Name(), cp);

  // One generation of backup: an older regular file goes (also a second link to the
  // original, as a run stopped between its last two steps leaves it); anything else there
  // stops us.
  FileIdentity old;
  if (fs.Lstat(backup, old) == 0) {
    if (!old.IsRegular() || fs.Unlink(backup) != 0) throw EFCreateError(FormatPath(msg::kBackupCreate, backup));
  }

  // The original gets the backup name without ever replacing a file there. A hard link
  // keeps the original at the path too, so the path is never empty.
  if (fs.Link(file, backup) == 0) {
    FileIdentity made;
    if (fs.Lstat(backup, made) != 0 || !made.SameFile(loaded)) {
      // The path changed hands between the check and the link: undo the link, which
      // only removes our new name for that file.
      fs.Unlink(backup);
      throw EFOpenError(FormatPath(msg::kSourceChanged, path));
    }
  } else {
    if (!IsLinkRefused(errno)) throw EFCreateError(FormatPath(msg::kBackupCreate, backup));
    CopyAsBackup(fs, file, path, backup, cp, loaded, attributes, lock);
    partial.NoteForInterrupt();
  }

  // The marked image gets its name only now, right before the rename that needs one, so
  // that a kill can hardly ever find it named (and the next run removes it if one does).
  partial.Publish();
  if (fs.Rename(partial.Name(), file) != 0) throw EFCreateError(FormatPath(msg::kFCreateError, path));
  partial.Committed();
  if (fs.FsyncDirectory(dir) != 0) throw EWriteError(msg::kWriteError);
}

}  // namespace tramelka
