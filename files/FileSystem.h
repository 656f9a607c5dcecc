#pragma once
// The file routines the program uses, as one object so that tests can make any single
// call fail (a full disk, a folder that takes no new file, a file changed under us).
// Every call answers like its POSIX namesake: 0 or a descriptor, or -1 with errno set.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/ByteStream.h"

namespace tramelka {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modifiedNs = 0;
  // When the file's status last changed (ctime): a change of mode, owner or extended
  // attributes moves it where it leaves the size and modification time alone. 0 where the
  // system does not tell.
  std::int64_t changedNs = 0;
  std::uint32_t mode = 0;  // type and permission bits
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::uint64_t links = 0;  // hard links to the file
  bool IsRegular() const;
  bool IsSymlink() const;
  bool IsDirectory() const;
  bool SameFile(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
  bool Unchanged(const FileIdentity& o) const {
    return SameFile(o) && size == o.size && modifiedNs == o.modifiedNs;
  }
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  static FileSystem& Default();

  // Opens for reading without blocking and without taking a terminal: a FIFO or a device
  // answers at once, so the caller can refuse it after a look with Fstat.
  virtual int OpenRead(const std::string& path);
  // Creates a new file that must not exist yet (O_EXCL), readable and writable.
  virtual int CreateExclusive(const std::string& path, std::uint32_t permissions);
  // A file in `dir` without a name (O_TMPFILE), readable and writable; it vanishes with
  // its last descriptor unless LinkUnnamed gives it a name. EOPNOTSUPP, EISDIR or EINVAL
  // where the file system cannot make one.
  virtual int CreateUnnamed(const std::string& dir, std::uint32_t permissions);
  // Gives an unnamed file a name; fails with EEXIST instead of replacing a file at `to`.
  virtual int LinkUnnamed(int fd, const std::string& to);
  virtual long Read(int fd, void* dst, std::size_t n);
  virtual long Write(int fd, const void* src, std::size_t n);
  // pread(2) and pwrite(2): at `offset`, leaving the descriptor's position alone.
  virtual long PRead(int fd, void* dst, std::size_t n, std::uint64_t offset);
  virtual long PWrite(int fd, const void* src, std::size_t n, std::uint64_t offset);
  virtual int Fsync(int fd);
  // Starts writing these bytes of a file to the disk without waiting for them
  // (sync_file_range with SYNC_FILE_RANGE_WRITE), so that a later Fsync finds less left
  // to do. A hint: nothing is durable until Fsync says so.
  virtual int StartWriteback(int fd, std::uint64_t offset, std::uint64_t n);
  virtual int Fchmod(int fd, std::uint32_t permissions);
  virtual int Fchown(int fd, std::uint32_t owner, std::uint32_t group);
  virtual int Close(int fd);
  virtual int Fstat(int fd, FileIdentity& out);
  virtual int Lstat(const std::string& path, FileIdentity& out);
  virtual int Unlink(const std::string& path);
  virtual int Link(const std::string& from, const std::string& to);
  // rename(2) that fails with EEXIST instead of replacing a file at `to`.
  virtual int RenameNoReplace(const std::string& from, const std::string& to);
  virtual int Rename(const std::string& from, const std::string& to);
  virtual int FsyncDirectory(const std::string& dir);
  // An exclusive advisory lock (flock) on a folder, held until the descriptor it returns
  // is closed; waits while another process holds it.
  virtual int LockDirectory(const std::string& dir);
  // The path with every symbolic link resolved (realpath).
  virtual int RealPath(const std::string& path, std::string& out);
  // The names in a folder, "." and ".." left out.
  virtual int ListDirectory(const std::string& dir, std::vector<std::string>& names);
  // Extended attributes of an open file: the names, one value, setting and removing one.
  virtual int ListAttributes(int fd, std::vector<std::string>& names);
  virtual int GetAttribute(int fd, const std::string& name, std::string& value);
  virtual int SetAttribute(int fd, const std::string& name, const std::string& value);
  virtual int RemoveAttribute(int fd, const std::string& name);
  // Swaps the two names in one step (renameat2 with RENAME_EXCHANGE); both must exist.
  // File systems without the exchange answer EINVAL (or ENOSYS on an old kernel).
  virtual int RenameExchange(const std::string& a, const std::string& b);
};

// Whether another program can rename a file over a file this one holds open for reading.
// On Windows it cannot: the source is opened shared for deletion, so that it can be
// deleted or renamed while it is read, but a rename onto its name is refused while any
// handle to it is open. The job there holds a picture open only while no other run of
// ours may put a file in its place (under the folder's lock), and leaves the path free
// meanwhile (job/ProcessFile.cpp). Each system's FileSystem.cpp says which.
extern const bool kOpenFilesCanBeReplaced;

// Whether CreateUnnamed can make a file at all on this system (O_TMPFILE on Linux; on
// Windows it never can).
extern const bool kFilesWithoutNames;

// Whether a file this program has made with CreateExclusive is kept from every other open
// while the program holds it open: OpenRead of it answers EBUSY, in this process and in
// any other (Windows: the file is shared with nobody but for its deletion; Linux keeps no
// one out). A named partial file held open so is a live run's, never a killed run's, so a
// run may make one ahead of its turn, outside the folder's lock (files/SafeReplace.h).
extern const bool kOpenFilesKeptFromOthers;

// Opens a file to load it: only a regular file is opened (a folder, FIFO, device or socket
// is refused without blocking, as is a missing file). Returns the descriptor and fills
// `id`, or -1.
int OpenRegularFile(FileSystem& fs, const std::string& path, FileIdentity& id);

// Reads a descriptor through a FileSystem; an I/O fault raises EReadError.
class FdSource final : public PositionedSource {
 public:
  FdSource(FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
  // Reads this descriptor from now on (the same file opened again).
  void Reset(int fd) { fd_ = fd; }
  std::size_t Read(void* dst, std::size_t n) override;
  std::size_t ReadAt(void* dst, std::size_t n, std::uint64_t offset) override;

 private:
  FileSystem& fs_;
  int fd_;
};

// Writes a descriptor through a FileSystem; a short or failed write raises EWriteError.
class FdSink final : public PositionedSink {
 public:
  FdSink(FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
  void Write(const void* src, std::size_t n) override;
  void WriteAt(const void* src, std::size_t n, std::uint64_t offset) override;
  // Asks for writeback of each positioned write's bytes as soon as they are written, so
  // that the disk works while later rows are still being made, not all at the flush.
  void StartWritebackEarly() { writeback_ = true; }
  // Told the number of bytes written so far (by both calls) after each call that writes.
  void OnProgress(std::function<void(std::uint64_t written)> progress) { progress_ = std::move(progress); }

 private:
  // The loop both calls share, counting each call's bytes and telling progress_.
  template <typename WriteCall>
  void WriteFully(const void* src, std::size_t n, WriteCall write);

  FileSystem& fs_;
  int fd_;
  std::uint64_t written_ = 0;
  std::function<void(std::uint64_t)> progress_;
  bool writeback_ = false;
};

// Closes a descriptor when it leaves scope.
class FileHandle {
 public:
  FileHandle(FileSystem& fs, int fd) : fs_(fs), fd_(fd) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { Close(); }
  int Get() const { return fd_; }
  // Closes now; returns what close(2) answered (0 when already closed).
  int Close();
  // Closes the descriptor held, if any, and holds `fd` instead.
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }

 private:
  FileSystem& fs_;
  int fd_;
};

}  // namespace tramelka
