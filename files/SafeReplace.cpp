#include "files/SafeReplace.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "files/CodePage.h"
#include "core/Exceptions.h"
#include "files/Interrupts.h"

namespace tramelka {

namespace {

constexpr std::uint32_t kPermissionBits = 07777;
// What the picture's group may do, and set-group-ID: none of it may pass to another group.
constexpr std::uint32_t kGroupBits = 02070;
// An owner or group that Fchown leaves as it is.
constexpr std::uint32_t kKeepId = 0xFFFFFFFFu;

std::string DirectoryOf(const std::string& path) { return tramelka::DirectoryOf(path, PathCodePage()); }

std::string NameOf(const std::string& path) {
  const std::size_t sep = LastPathSeparator(path, PathCodePage());
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// ".tramelka-partial-<16 hex digits>" in the file's folder, the digits an FNV-1a hash of
// the file's name: the same name for the same file in every run.
std::string ShortName(const std::string& file, const char* marker) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : NameOf(file)) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) digits[static_cast<std::size_t>(i)] = kHex[hash & 0xF];
  return InFolder(DirectoryOf(file), std::string(marker) + "-" + digits);
}

// Runs `op` on "<file><marker>", and on the short name where the file system finds that
// one too long; `used` is the name of the last try. A negative answer is a failure.
template <class Op>
int OnWorkName(const std::string& file, const char* marker, std::string& used, Op op) {
  used = file + marker;
  int rc = op(used);
  if (rc < 0 && errno == ENAMETOOLONG) {
    used = ShortName(file, marker);
    rc = op(used);
  }
  return rc;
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

// rename(2) that never replaces a file at `to`. FAT and exFAT through FUSE, and other file
// systems without the no-replace rename, answer EINVAL or EOPNOTSUPP: there a hard link
// and an unlink do the same, and where links are refused too, a look and a plain rename.
// Called under the folder's lock for a name of ours, which no run of ours makes meanwhile.
int MoveToFreeName(FileSystem& fs, const std::string& from, const std::string& to) {
  if (fs.RenameNoReplace(from, to) == 0) return 0;
  if (errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS) return -1;
  if (fs.Link(from, to) == 0) {
    fs.Unlink(from);
    return 0;
  }
  if (!IsLinkRefused(errno)) return -1;
  FileIdentity there;
  if (fs.Lstat(to, there) == 0) {
    errno = EEXIST;
    return -1;
  }
  if (errno != ENOENT) return -1;
  return fs.Rename(from, to);
}

// True when the two files hold the same bytes; false when either cannot be read.
bool SameContent(FileSystem& fs, const std::string& a, const std::string& b) {
  FileIdentity idA, idB;
  FileHandle fa(fs, OpenRegularFile(fs, a, idA)), fb(fs, OpenRegularFile(fs, b, idB));
  if (fa.Get() < 0 || fb.Get() < 0 || idA.size != idB.size) return false;
  FdSource sourceA(fs, fa.Get()), sourceB(fs, fb.Get());
  std::vector<std::uint8_t> bufA(1u << 16), bufB(1u << 16);
  try {
    for (std::uint64_t left = idA.size; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, bufA.size()));
      if (sourceA.Read(bufA.data(), n) != n || sourceB.Read(bufB.data(), n) != n) return false;
      if (!std::equal(bufA.begin(), bufA.begin() + static_cast<std::ptrdiff_t>(n), bufB.begin())) return false;
      left -= n;
    }
  } catch (const EReadError&) {
    return false;
  }
  return true;
}

// Looks up the name of ours for `file` with this marker, long or short: true with
// its name and identity where a regular file has it.
bool FindWorkFile(FileSystem& fs, const std::string& file, const char* marker, std::string& name, FileIdentity& id) {
  return OnWorkName(file, marker, name, [&](const std::string& n) { return fs.Lstat(n, id); }) == 0 && id.IsRegular();
}

// Removes a file of ours found under its name, under the folder's lock: a killed run's,
// unless a live run holds it open, which it does where partial files are made with names
// ahead of the lock (kOpenFilesKeptFromOthers): none may open such a file, and it is left
// to that run (EBUSY); one that cannot be opened for another reason is left too. The look
// cannot be fooled: while the file is there under the name, no other file can take the
// name, and its run removes it only while it holds it open.
int RemoveLeftWorkFile(FileSystem& fs, const std::string& name) {
  if (kOpenFilesKeptFromOthers) {
    const int fd = fs.OpenRead(name);
    if (fd < 0) return -1;
    fs.Close(fd);
  }
  return fs.Unlink(name);
}

// A killed run's partial file or copy of the original under this marker goes. Under the
// folder's lock.
void RemoveLeftFile(FileSystem& fs, const std::string& file, const char* marker) {
  std::string name;
  FileIdentity id;
  if (FindWorkFile(fs, file, marker, name, id)) RemoveLeftWorkFile(fs, name);
}

// The second name that a killed run left for the file that was at the path (the original
// of a marking, the marked image of a restore without an exchange): removed where the path
// still holds that file (the run stopped before the other file took the path), given the
// backup name where the path holds another (it stopped after). Under the folder's lock.
void RepairSecondName(FileSystem& fs, const ReplaceTarget& target, const char* marker) {
  std::string kept;
  FileIdentity keptId, at, backup;
  if (!FindWorkFile(fs, target.file, marker, kept, keptId)) return;
  const bool pathThere = fs.Lstat(target.file, at) == 0;
  const bool atPath = pathThere && (at.SameFile(keptId) || SameContent(fs, target.file, kept));
  const bool backupThere = fs.Lstat(target.backup, backup) == 0;
  const bool atBackup = backupThere && backup.SameFile(keptId);
  if (atPath || atBackup) {
    fs.Unlink(kept);
    return;
  }
  // A marking run's original replaces the older backup there, as that run was about to do.
  // A restore had moved the backup away: a file there now is another program's, and stays,
  // unless it is the picture at the path under a second name or a copy of it, which the
  // restore made while undoing a failed step.
  const bool replace = std::string(marker) == kOriginalMarker ||
                       (pathThere && backupThere && (backup.SameFile(at) || SameContent(fs, target.backup, target.file)));
  if (backup.IsDirectory() || (replace ? fs.Rename(kept, target.backup) : MoveToFreeName(fs, kept, target.backup)) != 0)
    return;  // left for a later run
  fs.FsyncDirectory(DirectoryOf(target.file));
}

}  // namespace

void RepairKilledReplaceLocked(FileSystem& fs, const ReplaceTarget& target) {
  RemoveLeftFile(fs, target.file, kPartialMarker);
  RemoveLeftFile(fs, target.file, kCopyMarker);
  RepairSecondName(fs, target, kOriginalMarker);
  RepairSecondName(fs, target, kMarkedMarker);
}

bool KilledReplaceLeft(FileSystem& fs, const ReplaceTarget& target) {
  std::string kept;
  FileIdentity id;
  return FindWorkFile(fs, target.file, kOriginalMarker, kept, id) ||
         FindWorkFile(fs, target.file, kMarkedMarker, kept, id);
}

void RepairKilledReplace(FileSystem& fs, const ReplaceTarget& target) {
  // Only the original's second name matters before the file is read: it decides what the
  // path and the backup hold. A partial file is only in the way of a later step, which
  // clears it under the lock; looking for one here would also find a live run's, where a
  // file system has no unnamed files, and wait for that run for nothing.
  if (!KilledReplaceLeft(fs, target)) return;
  // Another run on this file may be between its steps: wait for its lock.
  FileHandle lock(fs, fs.LockDirectory(DirectoryOf(target.file)));
  RepairKilledReplaceLocked(fs, target);
}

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
  // Another run may have put its marked image at the path and the file under the backup
  // name between the two looks: the path then holds another file, which the job looks at.
  FileIdentity again;
  if (fs.Lstat(file, again) == 0 && !again.SameFile(source)) return false;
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
  // `held`: the caller holds the lock already, and this one only says so.
  FolderLock(FileSystem& fs, std::string dir, bool held = false) : fs_(fs), dir_(std::move(dir)), taken_(held) {}
  ~FolderLock() {
    if (fd_ >= 0) fs_.Close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool Taken() const { return taken_; }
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
  bool taken_;
};

// ---- The partial file ---------------------------------------------------------------

// A new file beside the old one, so that the old one is untouched until the finished file
// takes its place in one rename. Where the file system can, the file has no name while it
// is written, so that nothing is left behind whatever ends the program; it is named only
// in the moments before the rename. Elsewhere it has a name from the start, and the run
// holds the folder's lock from then on. The same serves for a copy of the old file.
class SafeReplace::PartialFile {
 public:
  // With no `lock`, the file is made ahead of the lock: without a name, or where a file
  // held open is kept from other runs (kOpenFilesKeptFromOthers), under its name of ours
  // while that is free. Where neither can be, nothing is made and Made() answers false.
  PartialFile(FileSystem& fs, const ReplaceTarget& target, const Original& original, FolderLock* lock,
              const char* marker)
      : fs_(fs), target_(target), marker_(marker) {
    const std::uint32_t permissions = original.identity.mode & kPermissionBits;
    fd_ = fs_.CreateUnnamed(DirectoryOf(target.file), permissions);
    if (fd_ < 0) {
      if (!IsUnnamedUnsupported(errno)) throw EFCreateError(FormatPath(msg::kFCreateError, target_.path));
      if (lock == nullptr && !kOpenFilesKeptFromOthers) return;
      if (lock != nullptr) lock->Take();
      fd_ = TakeWorkName([&](const std::string& n) { return fs_.CreateExclusive(n, permissions); }, lock != nullptr);
      if (fd_ < 0) return;
    }
    try {
      KeepOwnerAndPermissions(original.identity);
      for (const Attribute& a : original.attributes)
        if (fs_.SetAttribute(fd_, a.name, a.value) != 0 && MustKeep(a.name))
          throw EAttributesNotKept(FormatPath(msg::kAttributesNotKept, target_.path));
    } catch (...) {
      // No destructor runs for an object whose constructor fails.
      if (!Remove()) throw EUnfinished(FormatPath(msg::kLeftWorkFile, target_.path));
      throw;
    }
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() { Discard(); }

  bool Made() const { return fd_ >= 0; }

  // Removes the file now, where it has a name of ours and has not taken its place: true
  // when nothing of it is left under a name. The name goes before the file is closed, so
  // that it is still this file's: once closed, a file made ahead of the folder's lock may
  // be taken for a killed run's by another run, which may then make its own under it.
  bool Remove() {
    const bool named = !name_.empty() && !committed_;
    const bool removed = !named || fs_.Unlink(name_) == 0;
    if (fd_ >= 0) fs_.Close(fd_);
    fd_ = -1;
    if (!removed) return false;
    pending_.Clear();
    name_.clear();
    return true;
  }

  // Takes on what changed of the old file since this one was made: its owner, group and
  // permission bits, and its extended attributes, an entry gone from them included.
  void Carry(const Original& was, const Original& now) {
    KeepOwnerAndPermissions(now.identity);
    for (const Attribute& a : now.attributes) {
      const auto before = std::find_if(was.attributes.begin(), was.attributes.end(),
                                       [&](const Attribute& b) { return b.name == a.name; });
      if (before != was.attributes.end() && before->value == a.value) continue;
      if (fs_.SetAttribute(fd_, a.name, a.value) != 0 && MustKeep(a.name))
        throw EAttributesNotKept(FormatPath(msg::kAttributesNotKept, target_.path));
    }
    for (const Attribute& b : was.attributes) {
      const bool kept = std::any_of(now.attributes.begin(), now.attributes.end(),
                                    [&](const Attribute& a) { return a.name == b.name; });
      if (!kept && fs_.RemoveAttribute(fd_, b.name) != 0 && MustKeep(b.name))
        throw EAttributesNotKept(FormatPath(msg::kAttributesNotKept, target_.path));
    }
  }

  void Write(const std::function<void(PositionedSink&)>& save, std::uint64_t total, const WriteProgress& onWrite) {
    FdSink sink(fs_, fd_);
    sink.StartWritebackEarly();
    if (onWrite) sink.OnProgress([&](std::uint64_t done) { onWrite(done, total); });
    save(sink);
  }

  void Flush() {
    if (fs_.Fsync(fd_) != 0) throw EWriteError(msg::kWriteError);
  }

  // Gives a finished unnamed file its name of ours, which the final rename moves. The
  // descriptor closes here: once the file has a name, the name is all we need.
  void Publish() {
    if (name_.empty()) TakeWorkName([&](const std::string& n) { return fs_.LinkUnnamed(fd_, n); });
    CloseFile();
  }

  // Gives the finished file the name `to`, which must be free, instead of its own. Fails
  // with `to` free again.
  void PublishAs(const std::string& to) {
    const BackupErrorText failed{target_.backup};
    if (name_.empty()) {
      if (fs_.LinkUnnamed(fd_, to) != 0) throw EBackupError(failed());
      try {
        CloseFile();
      } catch (...) {
        if (fs_.Unlink(to) != 0) throw EUnfinished(FormatPath(msg::kLeftWorkFile, target_.path));
        throw;
      }
    } else {
      CloseFile();
      if (MoveToFreeName(fs_, name_, to) != 0) throw EBackupError(failed());
      pending_.Clear();
    }
    name_ = to;
    committed_ = true;
  }

  const std::string& Name() const { return name_; }
  void Committed() {
    committed_ = true;
    pending_.Clear();
  }

 private:
  // Makes the file's name of ours through `make`, which answers like open(2) or link(2),
  // and notes it for removal on an interrupt, with interrupts held off in between. Under
  // the folder's lock (`locked`), a file found under that name belongs to no live run,
  // since naming one takes the lock, which this run holds, or keeps the file open and
  // from every other run (kOpenFilesKeptFromOthers): it was left by a kill, and goes. A
  // live run's is left to it, and this run's turn with the file ends as where that run
  // has changed the file already (ESourceChanged). Ahead of the lock, a file found there
  // is left whoever's it is, and nothing is made (-1). Returns what `make` answered;
  // EFCreateError when it fails.
  template <class Make>
  int TakeWorkName(Make make, bool locked = true) {
    const InterruptsDeferred deferred;
    std::string name;
    int rc = OnWorkName(target_.file, marker_, name, make);
    if (rc < 0 && errno == EEXIST && !locked) return -1;
    if (rc < 0 && errno == EEXIST) {
      if (RemoveLeftWorkFile(fs_, name) == 0) {
        rc = make(name);
      } else if (errno == EBUSY) {
        throw ESourceChanged(FormatPath(msg::kSourceChanged, target_.path));
      }
    }
    if (rc < 0) throw EFCreateError(FormatPath(msg::kFCreateError, target_.path));
    name_ = name;
    pending_.Set(name_);
    return rc;
  }

  // The new file gets the old one's owner and group, each on its own, and its permission
  // bits, which creation masked with the umask. An owner that cannot be kept (marking
  // another user's picture without the right to give files away) stops the run: the
  // picture would pass to us. A group that cannot be kept takes the group's bits with it,
  // so that no other group gains what the picture's group had. The owner goes first,
  // since a change of owner clears set-id bits.
  void KeepOwnerAndPermissions(const FileIdentity& old) {
    FileIdentity made;
    if (fs_.Fstat(fd_, made) != 0) throw EFCreateError(FormatPath(msg::kFCreateError, target_.path));
    std::uint32_t permissions = old.mode & kPermissionBits;
    if (made.owner != old.owner && fs_.Fchown(fd_, old.owner, kKeepId) != 0)
      throw EAttributesNotKept(FormatPath(msg::kAttributesNotKept, target_.path));
    if (made.group != old.group && fs_.Fchown(fd_, kKeepId, old.group) != 0) permissions &= ~kGroupBits;
    // A refused change of mode leaves what creation gave, which is all right unless it
    // grants more than we mean to.
    if (fs_.Fchmod(fd_, permissions) != 0 && (made.mode & kPermissionBits & ~permissions) != 0)
      throw EAttributesNotKept(FormatPath(msg::kAttributesNotKept, target_.path));
  }

  struct BackupErrorText {
    const std::string& backup;
    std::string operator()() const { return FormatPath(msg::kBackupCreate, backup); }
  };

  void Discard() {
    if (!name_.empty() && !committed_) fs_.Unlink(name_);  // before the close, as in Remove
    if (fd_ >= 0) fs_.Close(fd_);
    fd_ = -1;
    pending_.Clear();
  }

  void CloseFile() {
    if (fd_ < 0) return;
    const int rc = fs_.Close(fd_);
    fd_ = -1;
    if (rc != 0) throw EWriteError(msg::kWriteError);
  }

  FileSystem& fs_;
  const ReplaceTarget& target_;
  const char* const marker_;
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
      lock_(std::make_shared<FolderLock>(fs, dir_)) {}

SafeReplace::~SafeReplace() = default;

EUnfinished SafeReplace::Unfinished(const char* text) const { return EUnfinished(FormatPath(text, target_.path)); }

template <class Step>
void SafeReplace::RemovingOnFailure(Step step) {
  try {
    step();
  } catch (const EUnfinished&) {
    throw;
  } catch (...) {
    if (partial_ && !partial_->Remove()) throw Unfinished(msg::kLeftWorkFile);
    throw;
  }
}

void SafeReplace::Write(const std::function<void(PositionedSink&)>& save, std::uint64_t total,
                        const WriteProgress& onWrite) {
  WriteUnflushed(save, total, onWrite);
  Flush();
}

bool SafeReplace::MakePartialAhead() {
  auto partial = std::make_unique<PartialFile>(fs_, target_, original_, nullptr, kPartialMarker);
  if (!partial->Made()) return false;
  partial_ = std::move(partial);
  return true;
}

void SafeReplace::WriteUnflushed(const std::function<void(PositionedSink&)>& save, std::uint64_t total,
                                 const WriteProgress& onWrite) {
  if (!partial_) partial_ = std::make_unique<PartialFile>(fs_, target_, original_, lock_.get(), kPartialMarker);
  RemovingOnFailure([&] { partial_->Write(save, total, onWrite); });
}

void SafeReplace::Flush() {
  RemovingOnFailure([&] { partial_->Flush(); });
}

void SafeReplace::TakeFolderLock() { lock_->Take(); }

namespace {

// A flushed copy of the file at target.file, which must still be `original` unchanged,
// made as a partial file of ours with its owner, permission bits and attributes. Called
// under the folder's lock (`lock`, taken), after the check that the path holds that file.
std::unique_ptr<SafeReplace::PartialFile> CopyOf(FileSystem& fs, const ReplaceTarget& target,
                                                 const Original& original, SafeReplace::FolderLock* lock) {
  const std::string& path = target.path;
  FileIdentity id;
  FileHandle source(fs, OpenRegularFile(fs, target.file, id));
  if (source.Get() < 0 || !id.Unchanged(original.identity))
    throw ESourceChanged(FormatPath(msg::kSourceChanged, path));
  auto copy = std::make_unique<SafeReplace::PartialFile>(fs, target, original, lock, kCopyMarker);
  try {
    copy->Write(
        [&](ByteSink& sink) {
          FdSource in(fs, source.Get());
          std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(id.size, 1u << 20)));
          for (std::uint64_t left = id.size; left > 0;) {
            const std::size_t got =
                in.Read(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())));
            if (got == 0) throw ESourceChanged(FormatPath(msg::kSourceChanged, path));  // it shrank under us
            sink.Write(buffer.data(), got);
            left -= got;
          }
        },
        id.size, {});
    copy->Flush();
  } catch (...) {
    if (!copy->Remove()) throw EUnfinished(FormatPath(msg::kLeftWorkFile, path));
    throw;
  }
  return copy;
}

}  // namespace

// Where the file system refuses a second name for the old file, its second name goes to a
// copy of it, written and flushed like the new file. Moving the old file aside instead
// would leave the path empty until the new file takes its place, and a kill in between
// would leave nothing there. Called under the folder's lock, after the check that the path
// still holds the file that was read.
std::unique_ptr<SafeReplace::PartialFile> SafeReplace::CopyOfOriginal() {
  return CopyOf(fs_, target_, original_, lock_.get());
}

void SafeReplace::Commit() {
  std::vector<std::exception_ptr> errors;
  if (CommitInOrder({this}, errors) == 0) std::rethrow_exception(errors.front());
  FlushFolder();
}

std::size_t SafeReplace::CommitInOrder(const std::vector<SafeReplace*>& replaces, std::vector<std::exception_ptr>& errors) {
  const std::size_t n = replaces.size();
  errors.assign(n, nullptr);
  if (n == 0) return 0;
  SafeReplace& first = *replaces.front();
  for (SafeReplace* r : replaces)
    if (r != &first) r->lock_ = first.lock_;  // one lock for the folder, taken once
  // Files whose undoing failed, and the end: `done` files put in place and kept, the next
  // one failed with `error` (or is left unfinished itself).
  std::vector<std::exception_ptr> left(n);
  std::vector<Kept> kept(n);
  const auto undo = [&](std::size_t i, bool placed) {
    SafeReplace& r = *replaces[i];
    if (placed ? !r.PutBack(kept[i]) : !r.DropSecond(kept[i]))
      left[i] = std::make_exception_ptr(r.Unfinished(placed ? msg::kLeftMarked : msg::kLeftWorkFile));
  };
  const auto end = [&](std::size_t done, std::exception_ptr error) {
    // The partial files of the ones not put in place go now, where they have names.
    for (std::size_t i = done; i < n; ++i) {
      SafeReplace& r = *replaces[i];
      if (!left[i] && r.partial_ && !r.partial_->Remove())
        left[i] = std::make_exception_ptr(r.Unfinished(msg::kLeftWorkFile));
    }
    for (std::size_t i = done + 1; i < n; ++i) errors[i] = left[i];
    if (done < n) errors[done] = left[done] ? left[done] : error;
    return done;
  };
  std::optional<InterruptsDeferred> deferred;

  // Second: every old file's second name, copies included, before any new file moves.
  std::size_t named = 0;
  std::exception_ptr error;
  for (; named < n; ++named) {
    try {
      kept[named] = replaces[named]->Second(deferred);
    } catch (...) {
      error = std::current_exception();
      if (IsUnfinished(error)) left[named] = error;  // told even where an earlier file fails
      break;
    }
  }
  // Place, up to the first that fails; the second names after it go.
  std::size_t placed = 0;
  for (; placed < named; ++placed) {
    try {
      replaces[placed]->Place(kept[placed]);
    } catch (...) {
      error = std::current_exception();
      if (IsUnfinished(error)) left[placed] = error;  // told even where the flush then fails
      break;
    }
  }
  for (std::size_t i = named; i-- > placed + (placed < named ? 1 : 0);) undo(i, false);
  const auto putBackFrom = [&](std::size_t from) {
    for (std::size_t i = placed; i-- > from;) undo(i, true);
  };
  if (placed == 0) return end(0, error);

  // Every new file is on the disk under its path before any older backup may go.
  if (first.fs_.FsyncDirectory(first.dir_) != 0) {
    putBackFrom(0);
    return end(0, std::make_exception_ptr(EWriteError(msg::kWriteError)));
  }
  // Keep, in order: a file whose Keep fails has put itself back, and the ones after it go
  // back too.
  for (std::size_t i = 0; i < placed; ++i) {
    try {
      replaces[i]->Keep(kept[i]);
    } catch (...) {
      error = std::current_exception();
      putBackFrom(i + 1);
      return end(i, error);
    }
  }
  return end(placed, error);
}

bool SafeReplace::CanFollow(const SafeReplace& first) const {
  return dir_ == first.dir_ && !lock_->Taken();
}

bool SafeReplace::Discard() {
  const bool gone = !partial_ || partial_->Remove();
  partial_.reset();
  return gone;
}

void SafeReplace::FlushFolder() {
  // A failure here is not the run's: the marked image is on the disk at the path, the
  // run has done what it reports, and should the backup name's change be lost, the next
  // run on the file finds the old file under our second name and finishes the change.
  fs_.FsyncDirectory(dir_);
}

void SafeReplace::CarryChanges(const FileIdentity& now) {
  const FileIdentity& was = original_.identity;
  if (now.changedNs == was.changedNs && now.mode == was.mode && now.owner == was.owner && now.group == was.group)
    return;
  // A chmod, chown or change of access list since the file was read: the new file is to
  // carry what the old one has now, which may be narrower than what it had.
  FileIdentity opened;
  FileHandle handle(fs_, OpenRegularFile(fs_, target_.file, opened));
  if (handle.Get() < 0 || !opened.Unchanged(was)) throw ESourceChanged(FormatPath(msg::kSourceChanged, target_.path));
  Original current{opened, ReadAttributes(fs_, handle.Get(), target_.path), original_.backupSeen};
  partial_->Carry(original_, current);
  original_ = std::move(current);
}

SafeReplace::Kept SafeReplace::Second(std::optional<InterruptsDeferred>& deferred) {
  const std::string& file = target_.file;
  const std::string& backup = target_.backup;
  lock_->Take();

  // A killed run's copy and its second name of the original, which must not be taken for
  // ours. (A partial file it left gives way when ours is named.)
  RemoveLeftFile(fs_, file, kCopyMarker);
  RepairSecondName(fs_, target_, kOriginalMarker);

  // The path must still hold the file we read; anything else there is not ours to back up.
  FileIdentity now;
  if (fs_.Lstat(file, now) != 0 || !now.Unchanged(original_.identity))
    throw ESourceChanged(FormatPath(msg::kSourceChanged, target_.path));

  // One generation of backup: an older regular file will go (also a second link to the
  // old file); anything else there stops us before anything changes.
  Kept kept;
  kept.older.present = fs_.Lstat(backup, kept.older.identity) == 0;
  if (kept.older.present && !kept.older.identity.IsRegular()) throw EBackupError(FormatPath(msg::kBackupCreate, backup));
  // The file was found not to be marked yet against what the backup name held then:
  // another run that has marked the file since put its original there.
  if (original_.backupSeen && !original_.backupSeen->Same(kept.older))
    throw ESourceChanged(FormatPath(msg::kSourceChanged, target_.path));
  kept.backupIsOriginal = kept.older.present && kept.older.identity.SameFile(original_.identity);
  CarryChanges(now);

  // The old file gets a second name of ours, so that it is never without a name. From the
  // first such name of a group on, interrupts wait until the group is placed and kept, or
  // put back: an interrupt does not remove these names.
  const bool heldOff = deferred.has_value();
  if (!heldOff) deferred.emplace();
  if (OnWorkName(file, kOriginalMarker, kept.name, [&](const std::string& n) { return fs_.Link(file, n); }) == 0) {
    FileIdentity made;
    if (fs_.Lstat(kept.name, made) != 0 || !made.SameFile(original_.identity)) {
      // The path changed hands between the check and the link: undo the link, which
      // only removes our new name for that file.
      if (!DropSecond(kept)) throw Unfinished(msg::kLeftWorkFile);
      throw ESourceChanged(FormatPath(msg::kSourceChanged, target_.path));
    }
    // The link moved the file's status time: Place looks for changes after it.
    original_.identity.changedNs = made.changedNs;
    return kept;
  }
  if (!IsLinkRefused(errno)) throw EBackupError(FormatPath(msg::kBackupCreate, backup));
  // Copying a large picture takes a while: where no second name of the group is there yet,
  // an interrupt meanwhile removes the copy and leaves everything as it was. (After one,
  // the interrupt waits for the copy and the group; the copy is made before any new file
  // of the group moves.)
  if (!heldOff) deferred.reset();
  std::unique_ptr<PartialFile> copy = CopyOfOriginal();
  if (!deferred) deferred.emplace();
  copy->PublishAs(kept.name);
  return kept;
}

void SafeReplace::Place(const Kept& kept) {
  PartialFile& partial = *partial_;
  // Until the new file has the path, undoing means removing our second name.
  try {
    // Looked at again just before the rename: a chmod, chown or change of access list by
    // another program (which our folder lock does not hold back) since Second is carried
    // over too, so that the marked image has what the picture has when it takes its place.
    FileIdentity now;
    if (fs_.Lstat(target_.file, now) != 0 || !now.Unchanged(original_.identity))
      throw ESourceChanged(FormatPath(msg::kSourceChanged, target_.path));
    CarryChanges(now);
    partial.Publish();
    if (fs_.Rename(partial.Name(), target_.file) != 0) throw EFCreateError(FormatPath(msg::kFCreateError, target_.path));
    partial.Committed();
  } catch (...) {
    const bool partialGone = partial.Remove();
    if (!DropSecond(kept) || !partialGone) throw Unfinished(msg::kLeftWorkFile);
    throw;
  }
}

bool SafeReplace::DropSecond(const Kept& kept) { return fs_.Unlink(kept.name) == 0; }

// From here, undoing means putting the old file back at the path.
bool SafeReplace::PutBack(const Kept& kept) { return fs_.Rename(kept.name, target_.file) == 0; }

void SafeReplace::Keep(const Kept& kept) {
  const std::string& backup = target_.backup;
  // The backup name must still hold what it held at the start: a file another program
  // put there meanwhile is not ours to replace.
  BackupState there;
  there.present = fs_.Lstat(backup, there.identity) == 0;
  const bool same = there.Same(kept.older);
  const int rc = !same                 ? -1
                 : kept.backupIsOriginal ? fs_.Unlink(kept.name)
                 : kept.older.present    ? fs_.Rename(kept.name, backup)
                                         : MoveToFreeName(fs_, kept.name, backup);
  // A second link of the old file was the backup already: our second name goes, and
  // should that fail, the next run removes it, finding it under the backup name too.
  if (rc != 0 && !(same && kept.backupIsOriginal)) {
    if (!PutBack(kept)) throw Unfinished(msg::kLeftMarked);
    throw EBackupError(FormatPath(msg::kBackupCreate, backup));
  }
}


// ---- Putting the backup back without an exchange of names ----------------------------

namespace {

// The file at target.file as it is to be copied: which file, and its extended attributes,
// read through a descriptor of that same file.
Original AsFound(FileSystem& fs, const ReplaceTarget& target, const FileIdentity& expected) {
  FileIdentity id;
  FileHandle handle(fs, OpenRegularFile(fs, target.file, id));
  if (handle.Get() < 0 || !id.Unchanged(expected)) throw ESourceChanged(FormatPath(msg::kSourceChanged, target.path));
  return Original{id, ReadAttributes(fs, handle.Get(), target.path), std::nullopt};
}

}  // namespace

void SwapWithBackup(FileSystem& fs, const ReplaceTarget& target, const FileIdentity& file, const FileIdentity& backup) {
  if (file.SameFile(backup)) return;  // two names of one file: swapping them changes nothing
  const std::string& path = target.file;
  SafeReplace::FolderLock lock(fs, DirectoryOf(path), /*held=*/true);
  const auto failed = [&] { return EFCreateError(FormatPath(msg::kExchangeFailed, target.path)); };
  const auto changed = [&] { return ESourceChanged(FormatPath(msg::kSourceChanged, target.path)); };
  // From the first second name on, interrupts wait until the swap is done or undone.
  std::optional<InterruptsDeferred> deferred;

  // Gives the file at the path, found as `id`, the further name that `link` makes (a hard
  // link, answering like link(2), which leaves the name tried in `name`), or where the
  // file system refuses links, that name goes to a flushed copy of it. While the copy is
  // written, an interrupt that nothing holds off yet removes it and leaves all as it was.
  // False where the link fails for another reason.
  const auto nameAlso = [&](const FileIdentity& id, std::string& name, const auto& link) {
    const bool heldOff = deferred.has_value();
    if (!heldOff) deferred.emplace();
    if (link() == 0) {
      FileIdentity made;
      if (fs.Lstat(name, made) == 0 && made.SameFile(id)) return true;
      // The path changed hands between the look and the link: the link only named that
      // other file once more, and goes.
      if (fs.Unlink(name) != 0) throw EUnfinished(FormatPath(msg::kLeftWorkFile, target.path));
      throw changed();
    }
    if (!IsLinkRefused(errno)) return false;
    if (!heldOff) deferred.reset();
    std::unique_ptr<SafeReplace::PartialFile> copy = CopyOf(fs, target, AsFound(fs, target, id), &lock);
    if (!deferred) deferred.emplace();
    try {
      copy->PublishAs(name);
    } catch (...) {
      if (!copy->Remove()) throw EUnfinished(FormatPath(msg::kLeftWorkFile, target.path));
      throw;
    }
    return true;
  };

  // Second: the file at the path gets its second name of ours.
  std::string second;
  if (!nameAlso(file, second, [&] {
        return OnWorkName(path, kMarkedMarker, second, [&](const std::string& n) { return fs.Link(path, n); });
      }))
    throw failed();

  // Place: the backup takes the path, if both names still hold what the caller found.
  try {
    FileIdentity atPath, atBackup;
    if (fs.Lstat(path, atPath) != 0 || !atPath.Unchanged(file) || fs.Lstat(target.backup, atBackup) != 0 ||
        !atBackup.Unchanged(backup))
      throw changed();
    if (fs.Rename(target.backup, path) != 0) throw failed();
  } catch (...) {
    if (fs.Unlink(second) != 0) throw EUnfinished(FormatPath(msg::kLeftWorkFile, target.path));
    throw;
  }

  // Keep: the second name takes the backup name, which the rename has just freed.
  if (MoveToFreeName(fs, second, target.backup) != 0) {
    // Back as it was: the file now at the path gets the backup name again beside it (a
    // link, or a copy), and then the file under our second name takes the path. A kill in
    // between leaves a state the next run finishes as a finished swap.
    bool back = false;
    try {
      FileIdentity restored;
      std::string name = target.backup;
      back = fs.Lstat(path, restored) == 0 && restored.SameFile(backup) &&
             nameAlso(restored, name, [&] { return fs.Link(path, name); }) && fs.Rename(second, path) == 0;
    } catch (const Exception&) {
      back = false;
    }
    if (!back) throw EUnfinished(FormatPath(msg::kLeftRestored, target.path));
    throw failed();
  }
  // A failure of this flush is not the swap's: both files are under their new names, and
  // should a power cut take the last rename, the next run finds the marked image under our
  // second name and finishes it.
  fs.FsyncDirectory(DirectoryOf(path));
}

}  // namespace tramelka
