/*
 * Carries out the file operations that a replace is built from as thin calls into Linux. Failure
 * is answered with -1 and the reason in errno, so clean-up on a failing path must leave errno
 * alone. Descriptors go out as plain ints that the caller has to close, and the methods keep
 * nothing between calls. Fstat and Lstat fill an identity the same way, so one taken from an open
 * file compares with one taken from a path.
 */
#include "files/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <cerrno>
#include <string_view>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace tramelka {

// A rename may take the name of an open file: descriptors already open go on reading the old one.
const bool kOpenFilesCanBeReplaced = true;
// Says only that the system has such files; CreateUnnamed can still fail on a file system without
// them.
const bool kFilesWithoutNames = true;
const bool kOpenFilesKeptFromOthers = false;


namespace {
void Fill(const struct stat& st, FileIdentity& out) {
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.size = static_cast<std::uint64_t>(st.st_size);
  // Widened before multiplying, so the count is 64-bit: 2 s and 5 ns give 2000000005.
  out.modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  // The change time also moves on a chmod or a new hard link, when contents and modification time
  // stay the same.
  out.changedNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  // Keeps the file type bits beside the permissions; IsRegular and its siblings test them.
  out.mode = static_cast<std::uint32_t>(st.st_mode);
  out.owner = static_cast<std::uint32_t>(st.st_uid);
  out.group = static_cast<std::uint32_t>(st.st_gid);
  out.links = static_cast<std::uint64_t>(st.st_nlink);
}

// Keeps errno across a clean-up call.
void CloseKeepingErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}
}  // namespace

bool FileIdentity::IsRegular() const { return S_ISREG(mode); }
bool FileIdentity::IsDirectory() const { return S_ISDIR(mode); }
bool FileIdentity::IsSymlink() const { return S_ISLNK(mode); }

FileSystem& FileSystem::Default() {
  static FileSystem fs;
  return fs;
}

int FileSystem::OpenRead(const std::string& path) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang.
  return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int FileSystem::CreateUnnamed(const std::string& dir, std::uint32_t permissions) {
#ifdef O_TMPFILE
  // The umask narrows these permissions. O_EXCL is left out because it would forbid naming the
  // file later through LinkUnnamed.
  return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(permissions));
#else
  (void)dir;
  (void)permissions;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

int FileSystem::LinkUnnamed(int fd, const std::string& to) {
  // Through /proc any user may link a file it holds open; AT_EMPTY_PATH needs a privilege,
  // so it is only the way where /proc is not mounted.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  // The /proc entry is itself a symbolic link, so it must be followed to reach the file. An
  // existing `to` is not replaced: the call fails with EEXIST.
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno != ENOENT) return -1;
  return ::linkat(fd, "", AT_FDCWD, to.c_str(), AT_EMPTY_PATH);
}

int FileSystem::CreateExclusive(const std::string& path, std::uint32_t permissions) {
  // O_EXCL fails with EEXIST where the name is taken, even by a dangling link, so no existing file
  // is opened.
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(permissions));
}

// May move fewer than n bytes, and EINTR is not retried here: callers must look at the count.
long FileSystem::Read(int fd, void* dst, std::size_t n) { return ::read(fd, dst, n); }
long FileSystem::Write(int fd, const void* src, std::size_t n) { return ::write(fd, src, n); }
long FileSystem::PRead(int fd, void* dst, std::size_t n, std::uint64_t offset) {
  // off_t is signed: an offset of 2^63 would turn negative in the cast.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return -1;
  }
  return ::pread(fd, dst, n, static_cast<off_t>(offset));
}
long FileSystem::PWrite(int fd, const void* src, std::size_t n, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) {
    errno = EINVAL;
    return -1;
  }
  return ::pwrite(fd, src, n, static_cast<off_t>(offset));
}
int FileSystem::Fsync(int fd) { return ::fsync(fd); }
int FileSystem::StartWriteback(int fd, std::uint64_t offset, std::uint64_t n) {
  // Only starts the writing and promises nothing about a power cut; Fsync is still needed. An n of
  // 0 means up to the end of the file.
  return ::sync_file_range(fd, static_cast<off_t>(offset), static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
}
int FileSystem::Fchown(int fd, std::uint32_t owner, std::uint32_t group) {
  // A change of owner can clear the set-user-ID and set-group-ID bits, so permissions are to be
  // set after it.
  return ::fchown(fd, static_cast<uid_t>(owner), static_cast<gid_t>(group));
}
int FileSystem::Fchmod(int fd, std::uint32_t permissions) {
  return ::fchmod(fd, static_cast<mode_t>(permissions));
}
int FileSystem::Close(int fd) { return ::close(fd); }

int FileSystem::Fstat(int fd, FileIdentity& out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return -1;
  Fill(st, out);
  return 0;
}

int FileSystem::Lstat(const std::string& path, FileIdentity& out) {
  struct stat st {};
  // Does not follow a link at the path, so IsSymlink can hold for the result.
  if (::lstat(path.c_str(), &st) != 0) return -1;
  Fill(st, out);
  return 0;
}

int FileSystem::Unlink(const std::string& path) { return ::unlink(path.c_str()); }
int FileSystem::Link(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str());
}
int FileSystem::RenameNoReplace(const std::string& from, const std::string& to) {
  // Check and rename are one step in the kernel: a taken `to` gives EEXIST.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
}
int FileSystem::Rename(const std::string& from, const std::string& to) {
  // Replaces `to` in one step. Where both names are links to the same file, it succeeds and does
  // nothing, so `from` remains.
  return ::rename(from.c_str(), to.c_str());
}

int FileSystem::FsyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  // Flushing a file does not cover its name; renames and links last only once the folder is
  // flushed.
  const int rc = ::fsync(fd);
  CloseKeepingErrno(fd);
  return rc;
}

int FileSystem::LockDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc;
  do {
    // Waits until the lock is free. It belongs to this open of the folder, so a second
    // LockDirectory in the same process waits too.
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    CloseKeepingErrno(fd);
    return -1;
  }
  // The descriptor is the lock: closing it, or the end of the process, releases it.
  return fd;
}

int FileSystem::RealPath(const std::string& path, std::string& out) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return -1;
  out = resolved;
  std::free(resolved);
  return 0;
}

int FileSystem::ListDirectory(const std::string& dir, std::vector<std::string>& names) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return -1;
  names.clear();
  // readdir answers null both at the end and on an error; only errno tells them apart. On failure
  // `names` keeps what was read so far.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  const int error = errno;
  ::closedir(d);
  errno = error;
  return error == 0 ? 0 : -1;
}

int FileSystem::ListAttributes(int fd, std::vector<std::string>& names) {
  names.clear();
  std::string buffer;
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) return (errno == ENOTSUP) ? 0 : -1;  // a file system without attributes has none
    if (size == 0) return 0;
    buffer.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, buffer.data(), buffer.size());
    if (got >= 0) {
      buffer.resize(static_cast<std::size_t>(got));
      break;
    }
    if (errno != ERANGE) return -1;  // grew in between: ask again
  }
  // Names come separated by NULs: in "user.a\0user.b\0" the first ends at 6, the next starts at 7,
  // and 14 ends the loop.
  for (std::size_t at = 0; at < buffer.size();) {
    const std::size_t end = buffer.find('\0', at);
    const std::size_t stop = end == std::string::npos ? buffer.size() : end;
    if (stop > at) names.emplace_back(buffer, at, stop - at);
    at = stop + 1;
  }
  return 0;
}

int FileSystem::GetAttribute(int fd, const std::string& name, std::string& value) {
  // The value may grow between the two calls; ERANGE then asks for the size again. Unlike in
  // ListAttributes, ENOTSUP is a failure here.
  for (;;) {
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0) return -1;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return -1;
  }
}

int FileSystem::SetAttribute(int fd, const std::string& name, const std::string& value) {
  // Flags of 0 create the attribute or replace its value.
  return ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0);
}

int FileSystem::RemoveAttribute(int fd, const std::string& name) { return ::fremovexattr(fd, name.c_str()); }

int FileSystem::RenameExchange(const std::string& a, const std::string& b) {
  // Both names must exist, and neither is missing at any instant.
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
}

}  // namespace tramelka
