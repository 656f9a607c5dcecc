#include "platform/SafeReplace.h"

#include <algorithm>
#include <cerrno>
#include <random>

#include "platform/CodePage.h"
#include "platform/Exceptions.h"
#include "platform/Interrupts.h"

namespace tramelka {

namespace {

constexpr std::uint32_t kPermissionBits = 07777;

std::string DirectoryOf(const std::string& path) { return tramelka::DirectoryOf(path, PathCodePage()); }

std::string NameOf(const std::string& path) {
  const std::size_t sep = LastPathSeparator(path, PathCodePage());
  return sep == std::string::npos ? path : path.substr(sep + 1);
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

// Partial files a killed run left: "<file>.tramelka-partial-" and eight letters or digits.
// A partial file has a name only while its run holds the folder's lock (from its naming to
// the rename, or from its creation where the file system has no unnamed files), so one that
// a run holding the lock finds, other than its own (`mine`), belongs to no live run.
void RemoveLeftPartialFiles(FileSystem& fs, const std::string& file, const std::string& mine) {
  const std::string prefix = NameOf(file) + kPartialMarker;
  const std::string dir = DirectoryOf(file);
  std::vector<std::string> names;
  if (fs.ListDirectory(dir, names) != 0) return;
  for (const std::string& n : names) {
    if (n.size() != prefix.size() + 8 || n.compare(0, prefix.size(), prefix) != 0) continue;
    // By name: the same file can be spelled in more than one way ("./a" and "a").
    if (n == NameOf(mine)) continue;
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

// ---- The folder's lock --------------------------------------------------------------

// Other runs of this program wait at this lock while one replaces a file in the folder,
// so that no run deletes a backup another has just made, and while a partial file has a
// name, so that a run finding one under the lock knows it was left by a run that was
// killed. The lock is advisory: it binds only programs that ask for it. Where the folder
// cannot be opened to lock it, the run goes on without; the checks of each step still stop
// it before it replaces anything it did not read.
class SafeReplace::FolderLock {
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

// ---- The partial file ---------------------------------------------------------------

// A new file beside the old one, so that the old one is untouched until the finished file
// takes its place in one rename. Where the file system can, the file has no name while it
// is written, so that nothing is left behind whatever ends the program; it is named only
// in the moments before the rename. Elsewhere it has a name from the start, and the run
// holds the folder's lock from then on.
class SafeReplace::PartialFile {
 public:
  PartialFile(FileSystem& fs, const ReplaceTarget& target, const Original& original, FolderLock& lock)
      : fs_(fs), target_(target), dir_(DirectoryOf(target.file)) {
    const std::uint32_t permissions = original.identity.mode & kPermissionBits;
    fd_ = fs_.CreateUnnamed(dir_, permissions);
    if (fd_ < 0) {
      if (!IsUnnamedUnsupported(errno)) throw EFCreateError(FormatPath(msg::kFCreateError, target_.path));
      lock.Take();
      CreateNamed(permissions);
    }
    // The new file keeps the old one's owner where we may give it (marking someone else's
    // files as root), and its permission bits, which creation masked with the umask. The
    // owner goes first, since a change of owner clears set-id bits. Neither is worth
    // failing the job for.
    fs_.Fchown(fd_, original.identity.owner, original.identity.group);
    fs_.Fchmod(fd_, permissions);
    for (const Attribute& a : original.attributes)
      if (fs_.SetAttribute(fd_, a.name, a.value) != 0 && MustKeep(a.name))
        throw EAttributesNotKept(FormatPath(msg::kAttributesNotKept, target_.path));
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    if (fd_ >= 0) fs_.Close(fd_);
    if (!name_.empty() && !committed_) fs_.Unlink(name_);
  }

  void Write(const std::function<void(PositionedSink&)>& save, std::uint64_t total, const WriteProgress& onWrite) {
    FdSink sink(fs_, fd_);
    sink.StartWritebackEarly();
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
  std::string NameBeside() const { return target_.file + kPartialMarker + RandomSuffix(); }
  // A file name near the length limit: the partial file goes under a short name.
  std::string NameInFolder() const { return InFolder(dir_, kPartialMarker + RandomSuffix()); }

  void CreateNamed(std::uint32_t permissions) {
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

  FileSystem& fs_;
  const ReplaceTarget& target_;
  const std::string dir_;
  std::string name_;  // empty while the file has no name
  int fd_ = -1;
  bool committed_ = false;
  RemoveOnInterrupt pending_;
};

// ---- The replace --------------------------------------------------------------------

SafeReplace::SafeReplace(FileSystem& fs, ReplaceTarget target, Original original)
    : fs_(fs),
      target_(std::move(target)),
      original_(std::move(original)),
      dir_(DirectoryOf(target_.file)),
      lock_(std::make_unique<FolderLock>(fs, dir_)) {}

SafeReplace::~SafeReplace() = default;

void SafeReplace::Write(const std::function<void(PositionedSink&)>& save, std::uint64_t total,
                        const WriteProgress& onWrite) {
  partial_ = std::make_unique<PartialFile>(fs_, target_, original_, *lock_);
  partial_->Write(save, total, onWrite);
}

// Where the file system refuses a second name for the old file, the backup is a copy of
// it, written and flushed like the new file and then given the backup name, never
// replacing a file there. Moving the old file to the backup name instead would leave the
// path empty until the new file takes its place, and a kill or a power cut in between
// would leave nothing at the path. Called under the folder's lock, after the check that
// the path still holds the file that was read.
void SafeReplace::CopyAsBackup() {
  const std::string& path = target_.path;
  FileIdentity id;
  FileHandle source(fs_, OpenRegularFile(fs_, target_.file, id));
  if (source.Get() < 0 || !id.Unchanged(original_.identity))
    throw ESourceChanged(FormatPath(msg::kSourceChanged, path));
  PartialFile copy(fs_, target_, original_, *lock_);
  copy.Write(
      [&](ByteSink& sink) {
        FdSource in(fs_, source.Get());
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(id.size, 1u << 20)));
        for (std::uint64_t left = id.size; left > 0;) {
          const std::size_t got = in.Read(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())));
          if (got == 0) throw ESourceChanged(FormatPath(msg::kSourceChanged, path));  // it shrank under us
          sink.Write(buffer.data(), got);
          left -= got;
        }
      },
      id.size, {});
  copy.Publish();
  if (fs_.RenameNoReplace(copy.Name(), target_.backup) != 0)
    throw EBackupError(FormatPath(msg::kBackupCreate, target_.backup));
  copy.Committed();
}

void SafeReplace::Commit() {
  const std::string& file = target_.file;
  const std::string& backup = target_.backup;
  PartialFile& partial = *partial_;
  lock_->Take();

  // The path must still hold the file we read; anything else there is not ours to back up.
  FileIdentity now;
  if (fs_.Lstat(file, now) != 0 || !now.Unchanged(original_.identity))
    throw ESourceChanged(FormatPath(msg::kSourceChanged, target_.path));
  RemoveLeftPartialFiles(fs_, file, partial.Name());

  // One generation of backup: an older regular file goes (also a second link to the old
  // file, as a run stopped between its last two steps leaves it); anything else there
  // stops us.
  FileIdentity old;
  if (fs_.Lstat(backup, old) == 0) {
    if (!old.IsRegular() || fs_.Unlink(backup) != 0) throw EBackupError(FormatPath(msg::kBackupCreate, backup));
  }

  // The old file gets the backup name without ever replacing a file there. A hard link
  // keeps it at the path too, so the path is never empty.
  if (fs_.Link(file, backup) == 0) {
    FileIdentity made;
    if (fs_.Lstat(backup, made) != 0 || !made.SameFile(original_.identity)) {
      // The path changed hands between the check and the link: undo the link, which
      // only removes our new name for that file.
      fs_.Unlink(backup);
      throw ESourceChanged(FormatPath(msg::kSourceChanged, target_.path));
    }
  } else {
    if (!IsLinkRefused(errno)) throw EBackupError(FormatPath(msg::kBackupCreate, backup));
    CopyAsBackup();
    partial.NoteForInterrupt();
  }

  // The new file gets its name only now, right before the rename that needs one, so that
  // a kill can hardly ever find it named (and the next run removes it if one does).
  partial.Publish();
  if (fs_.Rename(partial.Name(), file) != 0) throw EFCreateError(FormatPath(msg::kFCreateError, target_.path));
  partial.Committed();
  if (fs_.FsyncDirectory(dir_) != 0) throw EWriteError(msg::kWriteError);
}

}  // namespace tramelka
