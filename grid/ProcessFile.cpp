#include "grid/ProcessFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <random>

#include "grid/BackupName.h"
#include "platform/Bitmap.h"
#include "platform/CodePage.h"
#include "platform/Exceptions.h"

namespace tramelka {

namespace {

constexpr std::uint32_t kPermissionBits = 07777;

std::string DirectoryOf(const std::string& path, CodePage cp) {
  const std::size_t sep = LastPathSeparator(path, cp);
  if (sep == std::string::npos) return ".";
  if (sep == 0) return "/";
  return path.substr(0, sep);
}

std::string RandomSuffix() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  std::string s(8, 'x');
  for (char& c : s) c = kAlphabet[rng() % (sizeof(kAlphabet) - 1)];
  return s;
}

// The marked image is written to a new file beside the original, so that the original is
// untouched until the finished file takes its place in one rename.
class PartialFile {
 public:
  PartialFile(FileSystem& fs, const std::string& path, CodePage cp, const FileIdentity& original)
      : fs_(fs) {
    const std::uint32_t permissions = original.mode & kPermissionBits;
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
      name_ = path + kPartialMarker + RandomSuffix();
      fd_ = fs_.CreateExclusive(name_, permissions);
      if (fd_ < 0 && errno == ENAMETOOLONG) {
        // A file name near the length limit: put the partial file under a short name.
        const std::string dir = DirectoryOf(path, cp);
        name_ = (dir == "/" ? std::string() : dir) + "/" + kPartialMarker + RandomSuffix();
        fd_ = fs_.CreateExclusive(name_, permissions);
      }
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) throw EFCreateError(FormatPath(msg::kFCreateError, path));
    // The marked image keeps the original's owner where we may give it (marking someone
    // else's files as root), and its permission bits, which creation masked with the
    // umask. The owner goes first, since a change of owner clears set-id bits. Neither is
    // worth failing the job for.
    fs_.Fchown(fd_, original.owner, original.group);
    fs_.Fchmod(fd_, permissions);
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    if (fd_ >= 0) fs_.Close(fd_);
    if (!committed_) fs_.Unlink(name_);
  }

  void Write(const std::function<void(ByteSink&)>& save) {
    FdSink sink(fs_, fd_);
    save(sink);
    if (fs_.Fsync(fd_) != 0) throw EWriteError(msg::kWriteError);
    const int rc = fs_.Close(fd_);
    fd_ = -1;
    if (rc != 0) throw EWriteError(msg::kWriteError);
  }

  const std::string& Name() const { return name_; }
  void Committed() { committed_ = true; }

 private:
  FileSystem& fs_;
  std::string name_;
  int fd_ = -1;
  bool committed_ = false;
};

// Loads the file and tells which file it was, so that a later step can see whether the
// path still names that same, unchanged file.
FileIdentity Load(FileSystem& fs, const std::string& path, TBitmap& bitmap) {
  FileHandle file(fs, fs.OpenRead(path));
  FileIdentity id;
  if (file.Get() < 0 || fs.Fstat(file.Get(), id) != 0 || id.IsDirectory())
    throw EFOpenError(FormatPath(msg::kFOpenError, path));
  FdSource source(fs, file.Get(), id.size);
  bitmap.LoadFromStream(source);
  return id;
}

bool IsLinkRefused(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK || error == EXDEV;
}

}  // namespace

void ProcessFile(const std::string& path, const HeightNotification& onHeight,
                 const RowNotification& onRow, FileSystem& fs) {
  const CodePage cp = PathCodePage();
  const std::string backup = BackupName(path, cp);

  // "photo.bak" is its own backup name: keeping a backup would mean deleting the file.
  FileIdentity source, existing;
  if (fs.Stat(path, source) == 0 && fs.Stat(backup, existing) == 0 && source.SameFile(existing))
    throw EFCreateError(FormatPath(msg::kBackupIsSource, path));

  TBitmap bitmap;
  const FileIdentity loaded = Load(fs, path, bitmap);
  if (onHeight) onHeight(bitmap.Height());
  // An indexed image that has to become 24-bit is marked row by row as it is written, so
  // that memory never holds the 24-bit image beside the indexed one.
  const bool markWhileWriting = GridNeeds24Bit(bitmap);
  if (!markWhileWriting) DrawGrid(bitmap, onRow);

  PartialFile partial(fs, path, cp, loaded);
  partial.Write([&](ByteSink& sink) {
    if (markWhileWriting) {
      SaveMarkedAs24Bit(bitmap, sink, onRow);
    } else {
      bitmap.SaveToStream(sink);
    }
  });

  // The path must still hold the file we marked; anything else there is not ours to back up.
  FileIdentity now;
  if (fs.Stat(path, now) != 0 || !now.Unchanged(loaded))
    throw EFOpenError(FormatPath(msg::kSourceChanged, path));

  // One generation of backup: an older regular file goes; anything else there stops us.
  FileIdentity old;
  if (fs.Lstat(backup, old) == 0) {
    if (!old.IsRegular() || fs.Unlink(backup) != 0)
      throw EFCreateError(FormatPath(msg::kBackupCreate, backup));
  }

  // The original gets the backup name without ever replacing a file there. A hard link
  // keeps the original at the path too, so the path is never empty.
  bool linked = true;
  if (fs.Link(path, backup) != 0) {
    if (!IsLinkRefused(errno) || fs.RenameNoReplace(path, backup) != 0)
      throw EFCreateError(FormatPath(msg::kBackupCreate, backup));
    linked = false;
  }
  if (linked) {
    FileIdentity made;
    if (fs.Lstat(backup, made) != 0 || !made.SameFile(loaded)) {
      // The path changed hands between the check and the link: undo the link, which
      // only removes our new name for that file.
      fs.Unlink(backup);
      throw EFOpenError(FormatPath(msg::kSourceChanged, path));
    }
  }

  if (fs.Rename(partial.Name(), path) != 0) {
    // Without a link the path is empty now: give the original its name back.
    if (!linked) fs.RenameNoReplace(backup, path);
    throw EFCreateError(FormatPath(msg::kFCreateError, path));
  }
  partial.Committed();
  if (fs.FsyncDirectory(DirectoryOf(path, cp)) != 0) throw EWriteError(msg::kWriteError);
}

}  // namespace tramelka
